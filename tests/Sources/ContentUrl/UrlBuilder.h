/*
 * Fills one protobuf URL message through chained setters, so that a table row can state its input
 * as a single expression. Each setter writes straight into the held message and returns the same
 * builder, and the chain ends in a conversion or Get() that hands out a reference to that message.
 */
#pragma once

#include <string>

#include "url.pb.h"

namespace zel::url::testing {

// Builds the URLs of the test tables in one expression each.
class UrlBuilder {
public:
    using Root = kx::data::URL_LocalRelativePath_Root;

    UrlBuilder& Absolute(const std::string& text) {
        url_.set_absolute_string(text);
        return *this;
    }
    UrlBuilder& RelativePath(const std::string& text) {
        url_.set_relative_path(text);
        return *this;
    }
    UrlBuilder& On(kx::data::URL_Platform platform) {
        url_.set_platform(platform);
        return *this;
    }
    UrlBuilder& Local(Root root, const std::string& path) {
        url_.mutable_local()->set_root(root);
        url_.mutable_local()->set_path(path);
        return *this;
    }
    UrlBuilder& MacVolume(const std::string& volume, const std::string& path) {
        url_.mutable_external()->mutable_macos()->set_volume_name(volume);
        url_.mutable_external()->set_path(path);
        return *this;
    }
    UrlBuilder& Win32Volume(const std::string& drive, const std::string& volume, bool share,
                            const std::string& path) {
        auto* win32 = url_.mutable_external()->mutable_win32();
        win32->set_drive_letter(drive);
        win32->set_volume_name(volume);
        win32->set_network_share(share);
        url_.mutable_external()->set_path(path);
        return *this;
    }

    // The reference points into the builder: one taken from the temporary that Url() returns must
    // be copied before the full expression ends.
    operator const kx::data::URL&() const { return url_; }
    const kx::data::URL& Get() const { return url_; }

private:
    kx::data::URL url_;
};

inline UrlBuilder Url() {
    return UrlBuilder();
}

}  // namespace zel::url::testing
