#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/contenturl/IMacFilesystem.h"
#include "core/contenturl/ISearchPathSource.h"
#include "core/contenturl/IWindowsFilesystem.h"
#include "core/engine/IURLResolver.h"

namespace zel::url {

// Turns the URLs that documents and host messages carry (written on Windows or macOS, on this
// machine or another) into the path of a file or folder that exists here. One chain of
// strategies per rule set; the first candidate that exists wins.
//
// The result names whatever existing file the URL leads to: absolute forms, ".." and network
// paths included. Callers that hand files to someone outside (network clients, remote
// displays) must confine the result to the folders they mean to serve.
//
// Holds no mutable state: Resolve may run on any number of threads at once.
class CoreUrlResolver final : public rendering::IURLResolver {
public:
    // Rule sets, numbered as kx.data.URL.Platform.
    static constexpr std::int32_t kPosixRules = 1;    // PLATFORM_MACOS
    static constexpr std::int32_t kWindowsRules = 2;  // PLATFORM_WIN32
    // What a platform of 0 means: the rule set of the machine the engine runs on.
    static constexpr std::int32_t kHostRules = kPosixRules;

    // `platform` 0 stands for kHostRules; any value other than the two rule sets resolves
    // nothing. A missing view of the chosen rule set is made for this machine; missing search
    // paths are the workspace store's.
    CoreUrlResolver(std::int32_t platform, std::shared_ptr<IWindowsFilesystem> windows,
                    std::shared_ptr<IMacFilesystem> mac,
                    std::shared_ptr<const ISearchPathSource> searchPaths = nullptr);
    ~CoreUrlResolver() override;

    CoreUrlResolver(const CoreUrlResolver&) = delete;
    CoreUrlResolver& operator=(const CoreUrlResolver&) = delete;

    // True with the UTF-8 path in *out when the URL leads to an existing file or folder;
    // otherwise false with *out untouched. A candidate the file system cannot check (no
    // permission, I/O error) counts as missing and is logged as a warning.
    bool Resolve(const kx::data::URL& url, std::string* out) override;

private:
    class Resolution;

    const std::int32_t platform_;
    const std::shared_ptr<IWindowsFilesystem> windows_;
    const std::shared_ptr<IMacFilesystem> mac_;
    const std::shared_ptr<const ISearchPathSource> searchPaths_;
    const int* const rootOrder_;  // kRootOrderSize entries, shared by all resolvers
};

}  // namespace zel::url
