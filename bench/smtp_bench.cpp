// Escaping of the message body for the DATA phase. Run through bench/run.sh.
#include <benchmark/benchmark.h>

#include <string>

#include "postrix/mail/mailmessage.h"
#include "postrix/smtp/client.h"

namespace {

// Arg 0: every line a lone "."; arg 1: lines of 72 characters (as in an attachment), none starting with ".".
void BM_EscapeBody(benchmark::State& state) {
    const std::string line = state.range(0) == 0 ? ".\r\n" : std::string(72, 'Q') + "\r\n";
    postrix::MailMessage message;
    while (message.bodyText.size() < (16u << 20)) message.bodyText += line;
    for (auto _ : state) benchmark::DoNotOptimize(postrix::SmtpClient::EscapeBody(message));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * message.bodyText.size()));
    state.SetLabel(state.range(0) == 0 ? "16 MiB of lone-dot lines" : "16 MiB of 72-character lines");
}
BENCHMARK(BM_EscapeBody)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
