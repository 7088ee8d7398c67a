/*
 * Runs an HTTPS and websocket server inside the test process, giving answers the test chose and
 * recording what clients send. The constructor makes throwaway certificates, writes the
 * authority's to a temporary file for clients to load, listens on loopback, and last starts the
 * one thread that runs the io loop. Each accepted stream does a TLS handshake and reads one
 * request, which ends in a prepared reply or turns the stream into a websocket that is read until
 * an error. Settings and records are shared with the test's threads under one mutex, while the
 * newest websocket is touched only by work posted to the io thread.
 */
#include "FakePlanningCenter.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <unistd.h>
#include "common/RapidJson.h"

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/asio/IoLoop.h"
#include "platform/asio/SecureStream.h"
#include "platform/asio/TlsContext.h"

namespace pco::testing {

using zel::netio::HttpRequest;
using zel::netio::SecureStream;

namespace {

struct Pem {
    std::string caCertificate;
    std::string certificate;
    std::string key;
};

std::string ToPem(int (*write)(BIO*, void*), void* object) {
    BIO* bio = BIO_new(BIO_s_mem());
    write(bio, object);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    // BIO_get_mem_data returns a pointer into the BIO's own buffer, which has no terminating zero,
    // so the text is copied by length before BIO_free releases it.
    std::string text(data, size_t(length));
    BIO_free(bio);
    return text;
}

void AddExtension(X509* certificate, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    // No configuration database is attached, so each value must be complete in itself and cannot
    // refer to a named section.
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (extension == nullptr) {
        throw std::runtime_error("certificate extension");
    }
    // Position -1 appends. X509_add_ext stores a copy, so the extension made here still has to be
    // freed.
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

// With a null issuer this makes a self-signed authority, otherwise a server certificate signed by
// the issuer. issuerKey must be the private key belonging to the issuer, or the certificate's own
// key when there is none. The caller frees the result.
X509* MakeCertificate(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey,
                      long serial) {
    X509* certificate = X509_new();
    // The version field counts from zero, so 2 means X.509 v3, which extensions require.
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), serial);
    // Offsets are in seconds from now: valid since an hour ago and for another 24 * 3600 = 86400
    // seconds. The hour in the past tolerates a slightly slow clock on the other side.
    X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 24 * 3600);
    X509_set_pubkey(certificate, key);
    X509_NAME* name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    // The name points into the certificate, so the CN added above is already part of it. A
    // self-signed certificate must therefore set its issuer after that, or the two names would
    // differ.
    X509_set_issuer_name(certificate, issuer != nullptr ? X509_get_subject_name(issuer) : name);
    X509* signer = issuer != nullptr ? issuer : certificate;
    if (issuer == nullptr) {
        AddExtension(certificate, signer, NID_basic_constraints, "critical,CA:TRUE");
        AddExtension(certificate, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        AddExtension(certificate, signer, NID_basic_constraints, "CA:FALSE");
        AddExtension(certificate, signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
        AddExtension(certificate, signer, NID_ext_key_usage, "serverAuth");
    }
    // The signature covers everything set above, so any field changed after this point would
    // invalidate it.
    X509_sign(certificate, issuerKey, EVP_sha256());
    return certificate;
}

// A fresh authority and a loopback server certificate for every run: no key is ever committed.
Pem MakeTestPki() {
    EVP_PKEY* caKey = EVP_EC_gen("P-256");
    EVP_PKEY* serverKey = EVP_EC_gen("P-256");
    X509* ca = MakeCertificate(caKey, "ZelCore test authority", nullptr, caKey, 1);
    // Certificates from one issuer need different serial numbers, and the authority, which issued
    // itself, already has 1.
    X509* server = MakeCertificate(serverKey, "127.0.0.1", ca, caKey, 2);
    Pem pem;
    pem.caCertificate = ToPem([](BIO* b, void* o) { return PEM_write_bio_X509(b, (X509*)o); }, ca);
    pem.certificate =
        ToPem([](BIO* b, void* o) { return PEM_write_bio_X509(b, (X509*)o); }, server);
    pem.key = ToPem(
        [](BIO* b, void* o) {
            // A null cipher writes the key unencrypted, so loading it takes no passphrase.
            return PEM_write_bio_PrivateKey(b, (EVP_PKEY*)o, nullptr, nullptr, 0, nullptr, nullptr);
        },
        serverKey);
    X509_free(server);
    X509_free(ca);
    EVP_PKEY_free(serverKey);
    EVP_PKEY_free(caKey);
    return pem;
}

}  // namespace

// The data member is JSON text inside a JSON string, hence the escaped quotes. connectionId is
// inserted as it is, so it must not contain quotes, backslashes or control characters.
std::string ConnectedMessage(int activityTimeout, const std::string& connectionId) {
    return R"({"event":"jolt.connected","data":"{\"activityTimeout\":)" +
           std::to_string(activityTimeout) + R"(,\"connectionId\":\")" + connectionId + R"(\"}"})";
}

std::string ChannelMessage(const std::string& channel, const std::string& data) {
    rapidjson::Document message(rapidjson::kObjectType);
    auto& a = message.GetAllocator();
    message.AddMember("event", "plan.updated", a);
    message.AddMember("channel", rapidjson::Value(channel.c_str(), a), a);
    // Data goes in as a string, not as a parsed value, and the writer escapes it: {"blob":"x"} is
    // sent as "{\"blob\":\"x\"}".
    message.AddMember("data", rapidjson::Value(data.c_str(), rapidjson::SizeType(data.size()), a),
                      a);
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    message.Accept(writer);
    return buffer.GetString();
}

struct FakePlanningCenter::Impl {
    // Declared first and so destroyed last: the listener is built on both io and tls and has to go
    // before them.
    zel::netio::IoLoop io;
    zel::netio::TlsContext tls{zel::netio::TlsContext::Side::kServer};
    zel::netio::SecureListener listener{io, tls};
    std::thread thread;
    std::string caFile;
    uint16_t port = 0;

    // Guards the settings and records below, down to received. The io thread and the test's
    // threads both use them.
    mutable std::mutex mutex;
    // Signalled after each new record of whatever kind, so a waiter has to check its own count
    // again when it wakes.
    std::condition_variable changed;
    std::map<std::string, std::pair<int, std::string>> replies;
    std::string expectedToken = kToken;
    int refuseStatus = 0;
    std::string connectedMessage = ConnectedMessage(25, "c1");
    std::vector<RecordedRequest> requests;
    std::vector<std::string> upgrades;
    std::vector<std::string> received;
    std::shared_ptr<SecureStream> newest;  // io thread only

    // Each step's handler holds the stream, so a session lasts until its connection ends.
    void Session(std::shared_ptr<SecureStream> stream) {
        stream->HandshakeTls([this, stream](const std::error_code& ec) {
            if (ec) {
                return;
            }
            stream->ReadRequest([this, stream](const std::error_code& ec) {
                if (ec) {
                    return;
                }
                // HTTPS and WSS share one port because the choice is made here, from the request
                // itself.
                if (stream->Request().webSocketUpgrade) {
                    Live(stream);
                    return;
                }
                auto [status, body] = Answer(stream->Request());
                stream->WriteResponse(status, "application/json", std::move(body),
                                      [stream](const std::error_code& ec) {
                                          if (!ec) {
                                              stream->ShutdownTls();
                                          }
                                      });
            });
        });
    }

    std::pair<int, std::string> Answer(const HttpRequest& request) {
        RecordedRequest record{request.method,
                               request.target,
                               request.Header("Authorization"),
                               request.Header("Origin"),
                               request.Header("Accept"),
                               request.Header("Cookie"),
                               request.body};
        std::pair<int, std::string> reply;
        std::lock_guard lock(mutex);
        requests.push_back(record);
        const auto found = replies.find(record.target);
        // This check comes before the lookup result is used, so a wrong token gives 401 even for
        // an unknown target. A wrong Origin or Accept gives 401 too, and the request is recorded
        // in every case.
        if (record.authorization != "Bearer " + expectedToken || record.origin != kOrigin ||
            record.accept != "application/json") {
            reply = {401, R"({"errors":[{"status":"401"}]})"};
        } else if (found == replies.end()) {
            reply = {404, {}};
        } else {
            // Copied while the lock is held, since SetReply may overwrite the entry from another
            // thread.
            reply = found->second;
        }
        changed.notify_all();
        return reply;
    }

    void Live(const std::shared_ptr<SecureStream>& stream) {
        int refuse = 0;
        std::string hello;
        {
            std::lock_guard lock(mutex);
            refuse = refuseStatus;
            hello = connectedMessage;
            // Recorded before the refusal below, so refused upgrades count as well. A test that
            // sees the count rise may still be ahead of newest being set.
            upgrades.push_back(stream->Request().target + " " + stream->Request().Header("Origin"));
            changed.notify_all();
        }
        if (refuse != 0) {
            // The empty handler is there to hold the stream until the response has been written.
            stream->WriteResponse(refuse, {}, {}, [stream](const std::error_code&) {});
            return;
        }
        stream->AcceptUpgrade(1 << 20, [this, stream, hello](const std::error_code& ec) {
            if (ec) {
                return;
            }
            // Set before the hello is sent, so once a client has seen the hello, Push finds this
            // stream.
            newest = stream;
            if (hello.empty()) {
                ReadNext(stream);
                return;
            }
            stream->WriteMessage(hello, [this, stream](const std::error_code& ec) {
                if (!ec) {
                    ReadNext(stream);
                }
            });
        });
    }

    void ReadNext(const std::shared_ptr<SecureStream>& stream) {
        // Each completed read starts the next one, so messages are recorded in order of arrival.
        // An error ends the chain and drops its hold on the stream.
        stream->ReadMessage([this, stream](const std::error_code& ec, std::string message, bool) {
            if (ec) {
                return;
            }
            {
                std::lock_guard lock(mutex);
                received.push_back(std::move(message));
                changed.notify_all();
            }
            ReadNext(stream);
        });
    }

    // Runs the function on the io thread and blocks for its result, passing on an exception if it
    // throws. The loop must be running, or the wait never ends. Blocking also keeps the locals
    // captured by reference alive. The function has to return a value, as set_value takes one.
    template <typename F>
    auto OnIoThread(F function) {
        std::promise<decltype(function())> done;
        auto result = done.get_future();
        io.Post([&] {
            try {
                done.set_value(function());
            } catch (...) {
                done.set_exception(std::current_exception());
            }
        });
        return result.get();
    }
};

FakePlanningCenter::FakePlanningCenter() : impl_(std::make_unique<Impl>()) {
    const Pem pem = MakeTestPki();
    // mkstemp replaces the X characters in place, so this must be a writable array.
    char name[] = "/tmp/zel-pco-ca-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) {
        throw std::runtime_error("temporary file");
    }
    ::close(fd);
    impl_->caFile = name;
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before a client can read it.
    std::ofstream(impl_->caFile) << pem.caCertificate;
    if (const std::error_code ec = impl_->tls.UseCertificate(pem.certificate, pem.key)) {
        throw std::runtime_error("test certificate: " + ec.message());
    }
    // Port 0 lets the system pick a free port, which is read back below, so parallel runs do not
    // collide.
    if (const std::error_code ec = impl_->listener.Listen("127.0.0.1", 0)) {
        throw std::runtime_error("listen: " + ec.message());
    }
    impl_->port = impl_->listener.Port();
    impl_->listener.AcceptEach([impl = impl_.get()](std::unique_ptr<SecureStream> stream) {
        impl->Session(std::move(stream));
    });
    // Started last: up to here no other thread runs, so the fields were filled without the lock.
    impl_->thread = std::thread([this] { impl_->io.Run(); });
}

FakePlanningCenter::~FakePlanningCenter() {
    // The loop's thread is joined before impl_ is destroyed, because its handlers use Impl through
    // a plain pointer.
    impl_->io.Stop();
    impl_->thread.join();
    std::filesystem::remove(impl_->caFile);
}

std::string FakePlanningCenter::ApiBase() const {
    return "https://127.0.0.1:" + std::to_string(impl_->port);
}

std::string FakePlanningCenter::WebsocketUrl() const {
    return "wss://127.0.0.1:" + std::to_string(impl_->port) + "/live";
}

const std::string& FakePlanningCenter::CaFile() const {
    return impl_->caFile;
}

void FakePlanningCenter::SetReply(const std::string& target, int status, std::string body) {
    std::lock_guard lock(impl_->mutex);
    impl_->replies[target] = {status, std::move(body)};
}

void FakePlanningCenter::SetExpectedToken(std::string token) {
    std::lock_guard lock(impl_->mutex);
    impl_->expectedToken = std::move(token);
}

void FakePlanningCenter::RefuseUpgrades(int status) {
    std::lock_guard lock(impl_->mutex);
    impl_->refuseStatus = status;
}

void FakePlanningCenter::SetConnectedMessage(std::string text) {
    std::lock_guard lock(impl_->mutex);
    impl_->connectedMessage = std::move(text);
}

std::vector<RecordedRequest> FakePlanningCenter::Requests() const {
    std::lock_guard lock(impl_->mutex);
    // Returns a copy made under the lock, so the caller can walk it while the server goes on
    // recording.
    return impl_->requests;
}

std::vector<std::string> FakePlanningCenter::UpgradeTargets() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->upgrades;
}

std::vector<std::string> FakePlanningCenter::Received() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->received;
}

bool FakePlanningCenter::WaitForReceived(size_t count, std::chrono::milliseconds limit) {
    std::unique_lock lock(impl_->mutex);
    // The count is the total since construction, not since this call, so a count already reached
    // returns at once.
    return impl_->changed.wait_for(lock, limit, [&] { return impl_->received.size() >= count; });
}

bool FakePlanningCenter::WaitForUpgrades(size_t count, std::chrono::milliseconds limit) {
    std::unique_lock lock(impl_->mutex);
    return impl_->changed.wait_for(lock, limit, [&] { return impl_->upgrades.size() >= count; });
}

bool FakePlanningCenter::Push(const std::string& text) {
    // Written on the server's thread and waited for, so pushes never overlap one another.
    auto ws = impl_->OnIoThread([this] { return impl_->newest; });
    if (!ws) {
        return false;
    }
    std::promise<bool> done;
    // The lambdas use ws, text and done by reference, which holds because this call returns only
    // after the write's handler has set the result. A failed write gives false.
    impl_->io.Post(
        [&] { ws->WriteMessage(text, [&](const std::error_code& ec) { done.set_value(!ec); }); });
    return done.get_future().get();
}

void FakePlanningCenter::Drop() {
    impl_->OnIoThread([this] {
        if (impl_->newest) {
            impl_->newest->Close();
            // Without a newest stream, Push returns false until the next upgrade is accepted.
            impl_->newest.reset();
        }
        return 0;
    });
}

}  // namespace pco::testing
