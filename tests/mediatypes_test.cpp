// Media types of attachments from a mime.types table.
#include "postrix/mail/mediatypes.h"

#include <gtest/gtest.h>

#include <string>

#include "support/tempdirectory.h"

namespace postrix {
namespace {

// Checks how attachments get media types: parsing mime.types text into a table from extension to
// type, looking up a file name in such a table, and loading a table from a file or from the
// system. Parsing and lookup are tested on literal text and tables, so their rules hold apart from
// any file on disk. The system table is only checked for a few common types and for being read
// once.
TEST(MediaTypes, ParsesTheMimeTypesFormat) {
    const std::string text =
        "# comment line with text/fake fake\n"
        "application/pdf\t\t\t\t\tpdf\n"
        "text/plain   txt TEXT pot  # a comment after the entries\n"
        "image/jpeg jpeg jpg jpe\r\n"
        "application/x-nothing\n"
        "\n"
        "   \t\n"
        "text/x-csh csh\n"
        "application/x-csh csh\n"
        "not-a-type pdfx\n"
        "bad/ty;pe evil\n"
        "text/x-lines\tlast";  // no final line end
    // Rules the expected table below encodes: comments and blank lines add nothing, extensions are
    // lowercased (TEXT gives text), a type with no extensions adds nothing, the first type named
    // for an extension wins (csh stays text/x-csh), and a line whose type has no slash or holds a
    // semicolon is dropped.
    const MediaTypeTable table = ParseMediaTypes(text);
    const MediaTypeTable expected = {
        {"pdf", "application/pdf"}, {"txt", "text/plain"},  {"text", "text/plain"},
        {"pot", "text/plain"},      {"jpeg", "image/jpeg"}, {"jpg", "image/jpeg"},
        {"jpe", "image/jpeg"},      {"csh", "text/x-csh"},  {"last", "text/x-lines"},
    };
    EXPECT_EQ(table, expected);
}

TEST(MediaTypes, LooksUpTheExtension) {
    const MediaTypeTable table = {{"pdf", "application/pdf"}, {"gz", "application/gzip"}, {"txt", "text/plain"}};
    struct Case {
        const char* name;
        const char* type;
    };
    const Case cases[] = {
        {"report.pdf", "application/pdf"},
        {"REPORT.PDF", "application/pdf"},
        {"backup.tar.gz", "application/gzip"},
        {"a.b.txt", "text/plain"},
        {"unknown.xyz", "application/octet-stream"},
        {"no-extension", "application/octet-stream"},
        {".txt", "application/octet-stream"},  // a hidden file, not an extension
        {"ends-in-dot.", "application/octet-stream"},
        {"", "application/octet-stream"},
    };
    // Only the part after the last dot counts, compared without case; a leading or trailing dot,
    // no dot at all, or an unknown extension gives application/octet-stream.
    for (const Case& c : cases) EXPECT_EQ(MediaTypeFor(c.name, table), c.type) << c.name;
}

TEST(MediaTypes, LoadsAFileAndTheSystemTable) {
    testing::TempDirectory temp;
    const std::string path = temp.Write("mime.types", "application/x-test\ttst\n");
    EXPECT_EQ(LoadMediaTypes(path), (MediaTypeTable{{"tst", "application/x-test"}}));
    EXPECT_TRUE(LoadMediaTypes(temp.Path() + "/missing").empty());
    EXPECT_TRUE(LoadMediaTypes(temp.Path()).empty()) << "a directory is no table";

    // Debian's media-types package, a dependency of the project.
    const MediaTypeTable& system = SystemMediaTypes();
    EXPECT_EQ(&system, &SystemMediaTypes()) << "read once";
    EXPECT_EQ(MediaTypeFor("report.pdf", system), "application/pdf");
    EXPECT_EQ(MediaTypeFor("notes.txt", system), "text/plain");
    EXPECT_EQ(MediaTypeFor("photo.JPG", system), "image/jpeg");
    EXPECT_EQ(MediaTypeFor("data.bin", system), "application/octet-stream");
}

}  // namespace
}  // namespace postrix
