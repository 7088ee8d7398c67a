/*
 * Sets up an OpenSSL context through Asio for one side, reporting a failed step as an error code.
 * Each set-up method stops at the first failure and leaves earlier steps applied.
 */
#include "platform/asio/TlsContext.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/ssl/context.hpp>

namespace zel::netio {

namespace ssl = boost::asio::ssl;

TlsContext::TlsContext(Side side)
    : side_(side),
      context_(std::make_unique<ssl::context>(side == Side::kClient ? ssl::context::tls_client
                                                                    : ssl::context::tls_server)) {}

TlsContext::~TlsContext() = default;

std::error_code TlsContext::VerifyPeers(const std::string& caFile) {
    boost::system::error_code ec;
    // OpenSSL does not verify peers by default, so loading authorities alone would reject nobody.
    context_->set_verify_mode(ssl::verify_peer, ec);
    if (ec) {
        return ec;
    }
    if (caFile.empty()) {
        context_->set_default_verify_paths(ec);
    } else {
        context_->load_verify_file(caFile, ec);
    }
    return ec;
}

std::error_code TlsContext::UseCertificate(std::string_view chainPem, std::string_view keyPem) {
    boost::system::error_code ec;
    context_->use_certificate_chain(boost::asio::buffer(chainPem.data(), chainPem.size()), ec);
    if (ec) {
        return ec;
    }
    // The chain goes first: OpenSSL then checks the key against the certificate already set and
    // refuses a mismatch.
    context_->use_private_key(boost::asio::buffer(keyPem.data(), keyPem.size()), ssl::context::pem,
                              ec);
    return ec;
}

ssl::context& TlsContext::Context() {
    return *context_;
}

}  // namespace zel::netio
