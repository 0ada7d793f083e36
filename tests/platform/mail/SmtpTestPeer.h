#pragma once
// A real SMTP server (aiosmtpd, run by the system's python3) started by a test on
// 127.0.0.1 and a free port, with certificates from a test CA made at test time. Shared by
// the mail-layer and the e-mail alert tests. The server process is stopped when the peer
// goes away; every wait here is bounded.

#include "support/TestSupport.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <spawn.h>
#include <sstream>
#include <string>
#include <strings.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace testpeer {

namespace fs = std::filesystem;

// This header's folder. The compiler cache may hand the compiler a path relative to the build
// folder (so __FILE__ is relative, and wrong from the folder the test runner starts tests in):
// the test tree's absolute location is taken from the fixtures' folder, which is absolute.
inline std::string peerFolder() {
    const fs::path here = fs::path(__FILE__).parent_path();
#ifdef TESSIVON_SOUNDS_DIR
    if (here.is_relative())
        return (fs::path(TESSIVON_SOUNDS_DIR).parent_path().parent_path() / "platform" / "mail").string();
#endif
    return here.string();
}

inline std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Certificates {
    std::string dir;
    std::string caFile;
    std::string serverCert, serverKey;          // signed by the test CA
    std::string selfSignedCert, selfSignedKey;  // signed by itself
    std::string expiredCert, expiredKey;        // signed by the test CA, expired in 2020
    bool ok = false;
};

// Made once per test program.
inline const Certificates& certificates() {
    static const Certificates c = [] {
        Certificates r;
        r.dir = testsupport::makeTempDir("certs");
        std::string cmd = "/bin/sh '" + peerFolder() + "/make_test_certificates.sh' '" + r.dir + "'";
        r.ok = std::system(cmd.c_str()) == 0;
        r.caFile = r.dir + "/ca.pem";
        r.serverCert = r.dir + "/server.pem";
        r.serverKey = r.dir + "/server.key";
        r.selfSignedCert = r.dir + "/selfsigned.pem";
        r.selfSignedKey = r.dir + "/selfsigned.key";
        r.expiredCert = r.dir + "/expired.pem";
        r.expiredKey = r.dir + "/expired.key";
        return r;
    }();
    return c;
}

struct ReceivedMail {
    std::string raw;
    std::string mailFrom;
    std::vector<std::string> recipients;
    std::string authLogin;  // "-" when the client did not authenticate
    bool tls = false;
    std::vector<std::pair<std::string, std::string>> headers;  // decoded, in order
    std::string html;
    std::map<std::string, std::string> attachments;  // file name -> bytes

    // Header names compare without regard to case, as mail readers compare them.
    std::string header(const std::string& name) const {
        for (const auto& [n, v] : headers)
            if (strcasecmp(n.c_str(), name.c_str()) == 0) return v;
        return {};
    }
};

struct AuthAttempt {
    std::string login, password;
    bool accepted = false;
};

class SmtpTestPeer {
public:
    enum class Mode { StartTLS, ImplicitTLS, Silent, Garbage };
    // None: no TLS at all (a server that offers no STARTTLS).
    enum class Certificate { Good, SelfSigned, Expired, None };
    struct Options {
        Mode mode = Mode::StartTLS;
        Certificate certificate = Certificate::Good;
        // Logins and passwords that AUTH accepts; none: every AUTH is refused.
        std::vector<std::pair<std::string, std::string>> accounts;
        std::vector<std::string> rejectRecipients;
        // A message to one of these has its connection closed when it has been sent.
        std::vector<std::string> dropFor;

        static Options make(Mode mode, std::string user = {}, std::string password = {}) {
            Options o;
            o.mode = mode;
            if (!user.empty()) o.accounts.emplace_back(std::move(user), std::move(password));
            return o;
        }
        Options& account(std::string user, std::string password) {
            accounts.emplace_back(std::move(user), std::move(password));
            return *this;
        }
        Options& with(Certificate c) {
            certificate = c;
            return *this;
        }
        Options& rejecting(std::string address) {
            rejectRecipients.push_back(std::move(address));
            return *this;
        }
        Options& droppingFor(std::string address) {
            dropFor.push_back(std::move(address));
            return *this;
        }
    };

    explicit SmtpTestPeer(Options o) : options_(std::move(o)) {
        dir_ = testsupport::makeTempDir("smtp-peer");
        out_ = dir_ + "/out";
        std::string portFile = dir_ + "/port";
        std::vector<std::string> args = {"/usr/bin/python3", peerFolder() + "/smtp_peer.py", "--out", out_,
                                         "--port-file", portFile, "--mode"};
        switch (options_.mode) {
        case Mode::StartTLS: args.push_back("starttls"); break;
        case Mode::ImplicitTLS: args.push_back("smtps"); break;
        case Mode::Silent: args.push_back("silent"); break;
        case Mode::Garbage: args.push_back("garbage"); break;
        }
        if ((options_.mode == Mode::StartTLS || options_.mode == Mode::ImplicitTLS) &&
            options_.certificate != Certificate::None) {
            const auto& certs = certificates();
            const std::string& cert = options_.certificate == Certificate::Good         ? certs.serverCert
                                      : options_.certificate == Certificate::SelfSigned ? certs.selfSignedCert
                                                                                        : certs.expiredCert;
            const std::string& key = options_.certificate == Certificate::Good         ? certs.serverKey
                                     : options_.certificate == Certificate::SelfSigned ? certs.selfSignedKey
                                                                                       : certs.expiredKey;
            args.insert(args.end(), {"--cert", cert, "--key", key});
        }
        for (const auto& [user, password] : options_.accounts) args.insert(args.end(), {"--account", user + ":" + password});
        for (const auto& r : options_.rejectRecipients) args.insert(args.end(), {"--reject", r});
        for (const auto& r : options_.dropFor) args.insert(args.end(), {"--drop-for", r});

        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        std::string logPath = dir_ + "/server.log";
        posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);

        // The server writes its port once it listens; starting python takes well under this.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
            if (fs::exists(portFile)) {
                port_ = std::atoi(readFile(portFile).c_str());
                break;
            }
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    ~SmtpTestPeer() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        int status = 0;
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    SmtpTestPeer(const SmtpTestPeer&) = delete;
    SmtpTestPeer& operator=(const SmtpTestPeer&) = delete;

    bool running() const { return pid_ > 0 && port_ > 0; }
    int port() const { return port_; }
    std::string log() const { return readFile(dir_ + "/server.log"); }

    // "HOST:PORT:127.0.0.1:<this port>": sends addressed to HOST:PORT come here.
    std::string connectToFrom(const std::string& host, int standardPort) const {
        return host + ":" + std::to_string(standardPort) + ":127.0.0.1:" + std::to_string(port_);
    }

    std::vector<ReceivedMail> received() const {
        std::vector<ReceivedMail> mails;
        for (int n = 1;; ++n) {
            fs::path d = fs::path(out_) / std::to_string(n);
            if (!fs::is_directory(d)) break;
            ReceivedMail m;
            m.raw = readFile(d / "raw.eml");
            std::istringstream env(readFile(d / "envelope.txt"));
            for (std::string line; std::getline(env, line);) {
                auto sp = line.find(' ');
                std::string k = line.substr(0, sp), v = sp == std::string::npos ? "" : line.substr(sp + 1);
                if (k == "from") m.mailFrom = v;
                else if (k == "rcpt") m.recipients.push_back(v);
                else if (k == "auth") m.authLogin = v;
                else if (k == "tls") m.tls = v == "yes";
            }
            std::istringstream hs(readFile(d / "headers.txt"));
            for (std::string line; std::getline(hs, line);) {
                auto colon = line.find(": ");
                if (colon != std::string::npos) m.headers.emplace_back(line.substr(0, colon), line.substr(colon + 2));
            }
            m.html = readFile(d / "body.html");
            for (const auto& e : fs::directory_iterator(d)) {
                std::string name = e.path().filename().string();
                if (name.rfind("attach-", 0) == 0) m.attachments[name.substr(7)] = readFile(e.path());
            }
            mails.push_back(std::move(m));
        }
        return mails;
    }

    std::vector<AuthAttempt> authAttempts() const {
        std::vector<AuthAttempt> r;
        std::istringstream in(readFile(fs::path(out_) / "auth.txt"));
        for (std::string line; std::getline(in, line);) {
            auto t1 = line.find('\t'), t2 = line.rfind('\t');
            if (t1 == std::string::npos || t2 == t1) continue;
            r.push_back({line.substr(0, t1), line.substr(t1 + 1, t2 - t1 - 1), line.substr(t2 + 1) == "ok"});
        }
        return r;
    }

private:
    Options options_;
    std::string dir_, out_;
    pid_t pid_ = -1;
    int port_ = 0;
};

} // namespace testpeer
