#include "postrix/config/modulelibraries.h"

#include <optional>

#include "postrix/sys/privatemodule.h"

namespace postrix {

namespace {

// What loading a module gave: the object its entry point handed out, or why there is none. Made once, at
// the first need, and never changed after; the module stays loaded with it.
template <typename Interface>
struct Loaded {
    std::optional<PrivateModule> module;
    const Interface* object = nullptr;
    std::string error;
};

template <typename Interface>
Loaded<Interface> LoadModule(const std::string& name, const char* entry, unsigned interface) {
    Loaded<Interface> loaded;
    loaded.module = PrivateModule::Find(name, loaded.error);
    if (!loaded.module) return loaded;
    using Entry = const Interface* (*)(unsigned);
    const auto function = reinterpret_cast<Entry>(loaded.module->Symbol(entry));
    loaded.object = function != nullptr ? function(interface) : nullptr;
    // A module of another build may promise other things: it is not used.
    if (loaded.object == nullptr) loaded.error = "the module " + loaded.module->Path() + " is not of this program";
    return loaded;
}

class ModuleBackend final : public OAuthBackend {
public:
    HttpsResponse PostForm(const std::string& url, const Secret& form, const std::string& caFile,
                           std::chrono::seconds timeout) const noexcept override {
        const Loaded<OAuthBackend>& loaded = Get();
        if (loaded.object != nullptr) return loaded.object->PostForm(url, form, caFile, timeout);
        HttpsResponse response;
        response.error = "cannot make HTTPS requests: " + loaded.error;
        return response;
    }

    std::string PkceChallenge(std::string_view verifier) const noexcept override {
        const Loaded<OAuthBackend>& loaded = Get();
        return loaded.object != nullptr ? loaded.object->PkceChallenge(verifier) : std::string();
    }

private:
    static const Loaded<OAuthBackend>& Get() {
        static const Loaded<OAuthBackend> loaded =
            LoadModule<OAuthBackend>("postrix-https.so", "postrix_oauth_backend", kOAuthModuleInterface);
        return loaded;
    }
};

}  // namespace

const TlsEngine* ProgramTlsEngine(std::string& error) {
    static const Loaded<TlsEngine> loaded =
        LoadModule<TlsEngine>("postrix-tls.so", "postrix_tls_engine", kTlsModuleInterface);
    error = loaded.error;
    return loaded.object;
}

const OAuthBackend& ProgramOAuthBackend() {
    static const ModuleBackend backend;
    return backend;
}

}  // namespace postrix
