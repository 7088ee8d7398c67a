#pragma once

// TLS settings shared by the secure streams of one side, without OpenSSL's or Asio's headers.

#include <memory>
#include <string>
#include <string_view>
#include <system_error>

namespace boost::asio::ssl {
class context;
}

namespace zel::netio {

class TlsContext {
public:
    enum class Side { kClient, kServer };
    explicit TlsContext(Side side);
    ~TlsContext();
    TlsContext(const TlsContext&) = delete;
    TlsContext& operator=(const TlsContext&) = delete;

    Side GetSide() const { return side_; }

    // A client's: peers must present a certificate that chains to an authority of `caFile`, or
    // of the system's store when it is empty. The error of the step that failed, if any.
    std::error_code VerifyPeers(const std::string& caFile);
    // A server's: its certificate chain and private key, both PEM.
    std::error_code UseCertificate(std::string_view chainPem, std::string_view keyPem);

    boost::asio::ssl::context& Context();

private:
    Side side_;
    std::unique_ptr<boost::asio::ssl::context> context_;
};

}  // namespace zel::netio
