#pragma once
// Resources that documents name (style sheets, images). The file provider reads only below its
// root folder: absolute names, ".." components and symbolic links that lead outside are refused.
// The data-URI proxy answers "data:" names itself and passes the rest on.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kxgfx {

using ResourceBytes = std::shared_ptr<const std::vector<uint8_t>>;

class ResourceProvider {
public:
    virtual ~ResourceProvider() = default;
    // The bytes of resourceName (under resourcePath), or null.
    virtual ResourceBytes load(const std::string& resourcePath,
                               const std::string& resourceName) const = 0;
};

using ResourceProviderPtr = std::shared_ptr<const ResourceProvider>;

class FileResourceProvider final : public ResourceProvider {
public:
    // Null when the folder does not exist.
    static std::shared_ptr<FileResourceProvider> Make(const std::string& rootFolder);
    ResourceBytes load(const std::string& resourcePath,
                       const std::string& resourceName) const override;
    const std::string& root() const { return root_; }

    // Largest resource read (a document cannot make the process read an endless file).
    static constexpr size_t kMaxBytes = 64u << 20;

private:
    explicit FileResourceProvider(std::string root) : root_(std::move(root)) {}
    std::string root_;  // canonical, no trailing slash
};

class DataUriResourceProxy final : public ResourceProvider {
public:
    // inner may be null: then only data URIs load.
    static std::shared_ptr<DataUriResourceProxy> Make(ResourceProviderPtr inner);
    ResourceBytes load(const std::string& resourcePath,
                       const std::string& resourceName) const override;

private:
    explicit DataUriResourceProxy(ResourceProviderPtr inner) : inner_(std::move(inner)) {}
    ResourceProviderPtr inner_;
};

// Decodes "data:[<mediatype>][;base64],<data>"; false for anything else or bad base64.
bool DecodeDataUri(const std::string& uri, std::vector<uint8_t>* out, std::string* mediaType);

}  // namespace kxgfx
