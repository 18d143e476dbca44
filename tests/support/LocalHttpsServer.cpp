/*
 * Creates a throwaway certificate and serves HTTPS with it on the loopback address. The
 * constructor prepares the TLS context, listener and wake pipe before it starts the thread, which
 * polls, accepts a client, reads its request, records it and sends what the handler returns. The
 * request list is shared with the test under a mutex. The destructor wakes the thread through the
 * pipe and joins it before releasing what it uses.
 */
#include "support/LocalHttpsServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string_view>

namespace brivane::test {
namespace {

// Called only during set-up, on the constructing thread. The serving thread reports failures by
// returning, since an exception leaving a thread ends the process.
[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error("test HTTPS server: " + what);
}

struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertificateDeleter {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
struct SslDeleter {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};

// The certificate is given as both issuer and subject because it signs itself. Its public key must
// already be set, as the "hash" value is computed from it.
void addExtension(X509* certificate, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (extension == nullptr || X509_add_ext(certificate, extension, -1) != 1) {
        fail("certificate extension");
    }
    // X509_add_ext stores a copy, so this one still has to be freed here.
    X509_EXTENSION_free(extension);
}

// The writer must return 1 on success, as the PEM_write functions do.
void writePem(const std::string& path, const std::function<int(FILE*)>& write) {
    FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr || write(file) != 1) {
        fail("writing " + path);
    }
    std::fclose(file);
}

// Reads the whole request: the head up to the blank line, then Content-Length bytes of body.
bool readRequest(SSL* ssl, LocalHttpsServer::Request& request) {
    std::string data;
    char buffer[16384];
    std::size_t headEnd = std::string::npos;
    // The search covers all data so far, so a blank line split between two reads is still found. A
    // read may also bring the first bytes of the body.
    while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
        const int got = SSL_read(ssl, buffer, sizeof buffer);
        if (got <= 0) {
            return false;
        }
        data.append(buffer, static_cast<std::size_t>(got));
    }
    const std::string head = data.substr(0, headEnd);
    std::size_t lineEnd = head.find("\r\n");
    const std::string requestLine = head.substr(0, lineEnd);
    const std::size_t space = requestLine.find(' ');
    request.method = requestLine.substr(0, space);
    // For "GET /a?b=1 HTTP/1.1" the spaces are at 3 and 10, so the target is the 6 characters from
    // index 4, "/a?b=1".
    request.target = requestLine.substr(space + 1, requestLine.rfind(' ') - space - 1);
    std::size_t length = 0;
    // lineEnd is the end of the previous line. The last header has no line break within head,
    // which ends the loop.
    while (lineEnd != std::string::npos) {
        const std::size_t start = lineEnd + 2;
        lineEnd = head.find("\r\n", start);
        const std::string line =
            head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) {
            continue;
        }
        std::string name = line.substr(0, colon);
        // Lower-casing lets header() compare names exactly. The unsigned char parameter keeps
        // negative values away from tolower.
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        std::string value = line.substr(colon + 1);
        // A value made only of spaces becomes empty, because the search then returns npos and
        // everything is erased.
        value.erase(0, value.find_first_not_of(' '));
        if (name == "content-length") {
            length = std::stoul(value);
        }
        request.headers.emplace_back(std::move(name), std::move(value));
    }
    // Bytes that came with the head count towards the length: with a length of 10 and 4 already
    // here, the loop waits for 6 more. Without the header the length stays 0.
    request.body = data.substr(headEnd + 4);
    while (request.body.size() < length) {
        const int got = SSL_read(ssl, buffer, sizeof buffer);
        if (got <= 0) {
            return false;
        }
        request.body.append(buffer, static_cast<std::size_t>(got));
    }
    return true;
}

bool writeAll(SSL* ssl, std::string_view data) {
    while (!data.empty()) {
        // SSL_write takes an int, so large bodies go out in pieces of at most 1 MiB.
        const int chunk = static_cast<int>(std::min<std::size_t>(data.size(), 1 << 20));
        const int wrote = SSL_write(ssl, data.data(), chunk);
        if (wrote <= 0) {
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(wrote));
    }
    return true;
}

} // namespace

SelfSignedCertificate::SelfSignedCertificate()
    : certificateFile_(folder_.path("certificate.pem")), keyFile_(folder_.path("key.pem")) {
    std::unique_ptr<EVP_PKEY, KeyDeleter> key(EVP_EC_gen("P-256"));
    std::unique_ptr<X509, CertificateDeleter> certificate(X509_new());
    if (!key || !certificate) {
        fail("key generation");
    }
    X509* cert = certificate.get();
    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    // With the top bit clear, the serial number fits in 16 bytes without an extra leading zero for
    // the sign.
    serial[0] &= 0x7f;
    BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert));
    BN_free(number);
    // The field counts from zero: 2 means X.509 version 3, which extensions require.
    X509_set_version(cert, 2);
    // Starting an hour in the past tolerates small clock differences.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
    X509_set_pubkey(cert, key.get());
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"),
                               -1, -1, 0);
    X509_set_issuer_name(cert, name);
    addExtension(cert, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(cert, NID_key_usage, "critical,digitalSignature,keyCertSign");
    addExtension(cert, NID_subject_key_identifier, "hash");
    // Clients that connect by address check this entry.
    addExtension(cert, NID_subject_alt_name, "IP:127.0.0.1");
    // Signing comes last because the signature covers all fields and extensions set above. Success
    // returns the signature's length, not 1.
    if (X509_sign(cert, key.get(), EVP_sha256()) <= 0) {
        fail("signing");
    }
    writePem(certificateFile_, [&](FILE* file) { return PEM_write_X509(file, cert); });
    writePem(keyFile_, [&](FILE* file) {
        // No cipher is given, so the key is written unencrypted and loads without a passphrase.
        return PEM_write_PrivateKey(file, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    });
}

const std::string* LocalHttpsServer::Request::header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
        if (key == name) {
            return &value;
        }
    }
    return nullptr;
}

// The handler is later called on the server's thread, so state it shares with the test needs its
// own synchronisation.
LocalHttpsServer::LocalHttpsServer(Handler handler) : handler_(std::move(handler)) {
    // A client that gives up mid-answer must not end the test process with SIGPIPE.
    ::signal(SIGPIPE, SIG_IGN);
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (context == nullptr ||
        SSL_CTX_use_certificate_file(context, certificateFile().c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(context, certificate_.keyFile().c_str(), SSL_FILETYPE_PEM) != 1) {
        fail("TLS context");
    }
    context_ = context;
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays zero, so the system picks a free one and getsockname reads it back.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
        ::pipe2(wake_, O_CLOEXEC) != 0) {
        fail("listening socket");
    }
    port_ = ntohs(address.sin_port);
    // Started last, as serve() uses the context and descriptors at once.
    thread_ = std::thread([this] { serve(); });
}

LocalHttpsServer::~LocalHttpsServer() {
    const char stop = 1;
    // The byte is never read, so the pipe stays readable and ends both a stalled answer and the
    // next poll in serve().
    [[maybe_unused]] ssize_t wrote = ::write(wake_[1], &stop, 1);
    thread_.join();
    ::close(listener_);
    ::close(wake_[0]);
    ::close(wake_[1]);
    SSL_CTX_free(static_cast<SSL_CTX*>(context_));
}

std::string LocalHttpsServer::address() const {
    return "https://127.0.0.1:" + std::to_string(port_);
}

std::vector<LocalHttpsServer::Request> LocalHttpsServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void LocalHttpsServer::serve() {
    while (true) {
        pollfd waits[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0) {
            continue;
        }
        // Checked before the listener, so a stop wins over a waiting connection.
        if (waits[1].revents != 0) {
            return;
        }
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            continue;
        }
        ++connections_;
        answer(client);
        ::close(client);
    }
}

void LocalHttpsServer::answer(int client) {
    std::unique_ptr<SSL, SslDeleter> ssl(SSL_new(static_cast<SSL_CTX*>(context_)));
    SSL_set_fd(ssl.get(), client);
    if (SSL_accept(ssl.get()) != 1) {
        // OpenSSL's error queue belongs to the thread, so leftovers would carry over to the next
        // connection.
        ERR_clear_error();
        return;
    }
    Request request;
    if (!readRequest(ssl.get(), request)) {
        ERR_clear_error();
        return;
    }
    {
        std::lock_guard lock(mutex_);
        // Recorded before the handler runs, so stalled requests are listed too. The lock is
        // released first, which lets the handler call requests().
        requests_.push_back(request);
    }
    const Response response = handler_(request);
    if (response.stall) {
        // Until the client closes the connection or the server stops.
        pollfd waits[2] = {{client, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        ::poll(waits, 2, -1);
        return;
    }
    std::string head = "HTTP/1.1 " + std::to_string(response.status) + " Answer\r\nConnection: close\r\n";
    // A 204 answer has no body and must not carry a Content-Length.
    if (response.status != 204) {
        head += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
    }
    for (const auto& [name, value] : response.headers) {
        head += name + ": " + value + "\r\n";
    }
    head += "\r\n";
    if (writeAll(ssl.get(), head) && writeAll(ssl.get(), response.body)) {
        SSL_shutdown(ssl.get());
    }
    ERR_clear_error();
}

} // namespace brivane::test
