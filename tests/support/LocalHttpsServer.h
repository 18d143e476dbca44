#pragma once

#include "support/TempTree.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace brivane::test {

// A key and a self-signed certificate for the address 127.0.0.1, made fresh at run time and written
// as PEM files into a temporary folder of their own.
class SelfSignedCertificate {
public:
    SelfSignedCertificate();
    const std::string& certificateFile() const noexcept { return certificateFile_; }
    const std::string& keyFile() const noexcept { return keyFile_; }

private:
    TempTree folder_;
    std::string certificateFile_;
    std::string keyFile_;
};

// An HTTPS/1.1 server on 127.0.0.1 (a free port) for client tests. It serves one connection at a
// time on its own thread, one request per connection, and answers each request as `handler` says.
// It talks to no other address.
class LocalHttpsServer {
public:
    struct Request {
        std::string method;
        std::string target;
        std::vector<std::pair<std::string, std::string>> headers; // names lower-cased
        std::string body;
        // The value of the first header of that (lower-case) name, or nothing.
        const std::string* header(const std::string& name) const;
    };
    struct Response {
        int status = 200;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
        // Answer nothing and hold the connection until the client gives up or the server stops.
        bool stall = false;
    };
    using Handler = std::function<Response(const Request&)>;

    explicit LocalHttpsServer(Handler handler);
    ~LocalHttpsServer();
    LocalHttpsServer(const LocalHttpsServer&) = delete;
    LocalHttpsServer& operator=(const LocalHttpsServer&) = delete;

    // "https://127.0.0.1:PORT".
    std::string address() const;
    int port() const noexcept { return port_; }
    // The server's certificate: the one root a client must trust to talk to it.
    const std::string& certificateFile() const noexcept { return certificate_.certificateFile(); }
    // The requests received so far, in order.
    std::vector<Request> requests() const;
    // Connections accepted so far, also those whose handshake failed.
    int connections() const noexcept { return connections_.load(); }

private:
    void serve();
    void answer(int client);

    Handler handler_;
    SelfSignedCertificate certificate_;
    void* context_ = nullptr; // SSL_CTX
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    int port_ = 0;
    std::atomic<int> connections_{0};
    mutable std::mutex mutex_;
    std::vector<Request> requests_;
    std::thread thread_;
};

} // namespace brivane::test
