#include "alerts/testing/fake_smtp_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <stdexcept>

#include "common/base64.h"

namespace kestrova::alerts::testing {

namespace {

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// The address between the angle brackets of "MAIL FROM:<a@b> SIZE=1".
std::optional<std::string> path_address(std::string_view argument) {
  const auto open = argument.find('<');
  const auto close = argument.find('>', open);
  if (open == std::string_view::npos || close == std::string_view::npos) return std::nullopt;
  return std::string(argument.substr(open + 1, close - open - 1));
}

std::string without_line_breaks(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c != '\r' && c != '\n') out += c;
  }
  return out;
}

}  // namespace

std::string ReceivedMail::header(std::string_view name) const {
  const std::string head = data.substr(0, data.find("\r\n\r\n"));
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start <= head.size()) {
    const std::size_t end = std::min(head.find("\r\n", start), head.size());
    std::string line = head.substr(start, end - start);
    if (!lines.empty() && !line.empty() && (line[0] == ' ' || line[0] == '\t')) {
      lines.back() += line;  // a folded line continues the header above
    } else {
      lines.push_back(std::move(line));
    }
    start = end + 2;
  }
  const std::string wanted = upper(name) + ":";
  for (const std::string& line : lines) {
    if (upper(line.substr(0, wanted.size())) != wanted) continue;
    std::string value = line.substr(wanted.size());
    value.erase(0, value.find_first_not_of(' '));
    return value;
  }
  return "";
}

std::string ReceivedMail::subject() const {
  const std::string raw = header("Subject");
  constexpr std::string_view kOpen = "=?UTF-8?B?";
  std::string out;
  std::size_t at = 0;
  bool after_word = false;
  while (at < raw.size()) {
    const std::size_t open = raw.find(kOpen, at);
    if (open == std::string::npos) {
      out += raw.substr(at);
      break;
    }
    const std::string between = raw.substr(at, open - at);
    // White space between two encoded words is folding, not text.
    if (!after_word || between.find_first_not_of(" \t") != std::string::npos) out += between;
    const std::size_t close = raw.find("?=", open + kOpen.size());
    if (close == std::string::npos) return raw;
    out += common::base64_decode(raw.substr(open + kOpen.size(), close - open - kOpen.size()))
               .value_or("<bad base64>");
    at = close + 2;
    after_word = true;
  }
  return out;
}

std::string ReceivedMail::body() const {
  const std::size_t split = data.find("\r\n\r\n");
  if (split == std::string::npos) return "";
  const std::string raw = data.substr(split + 4);
  if (upper(header("Content-Transfer-Encoding")) != "BASE64") return raw;
  return common::base64_decode(without_line_breaks(raw)).value_or("<bad base64>");
}

// One client connection: lines in, replies out, in the clear or over TLS.
class FakeSmtpServer::Session {
 public:
  Session(FakeSmtpServer& server, int fd) : server_(server), fd_(fd) {}
  ~Session() {
    if (ssl_ != nullptr) {
      SSL_shutdown(ssl_);
      SSL_free(ssl_);
    }
  }

  void run() {
    reply("220 localhost ESMTP fake ready");
    std::string line;
    while (read_line(line)) {
      server_.record(line);
      if (!answer(line)) return;
    }
  }

 private:
  bool answer(const std::string& line) {
    const std::string verb = upper(line.substr(0, line.find(' ')));
    const std::string argument = line.size() > verb.size() ? line.substr(verb.size() + 1) : "";
    const bool encrypted = ssl_ != nullptr;
    const bool needs_tls = server_.tls_ == Tls::kStartTls && !encrypted;
    if (verb == "EHLO") {
      greeted_ = true;
      transaction_ = {};
      std::vector<std::string> lines = {"localhost greets " + argument, "8BITMIME", "SIZE 1000000"};
      if (!encrypted && server_.tls_ != Tls::kNotOffered) lines.push_back("STARTTLS");
      // Passwords are only taken once the line is encrypted.
      if (encrypted) lines.push_back("AUTH PLAIN LOGIN");
      return multiline(250, lines);
    }
    if (verb == "HELO") {
      greeted_ = true;
      transaction_ = {};
      return reply("250 localhost");
    }
    if (verb == "STARTTLS") {
      if (server_.tls_ == Tls::kNotOffered || encrypted) {
        return reply("502 5.5.1 Command not implemented");
      }
      if (server_.tls_ == Tls::kRefused) {
        return reply("454 4.7.0 TLS not available due to temporary reason");
      }
      if (!reply("220 2.0.0 Ready to start TLS")) return false;
      // RFC 3207: the client starts over, and nothing said before counts.
      greeted_ = false;
      login_.clear();
      transaction_ = {};
      return start_tls();
    }
    if (verb == "NOOP") return reply("250 2.0.0 OK");
    if (verb == "RSET") {
      transaction_ = {};
      return reply("250 2.0.0 OK");
    }
    if (verb == "QUIT") {
      reply("221 2.0.0 Bye");
      return false;
    }
    if (!greeted_) return reply("503 5.5.1 Send EHLO first");
    if (needs_tls && (verb == "MAIL" || verb == "AUTH")) {
      return reply("530 5.7.0 Must issue a STARTTLS command first");
    }
    if (verb == "AUTH") return authenticate(argument);
    if (verb == "MAIL") {
      if (!server_.user_.empty() && login_.empty()) {
        return reply("530 5.7.0 Authentication required");
      }
      auto address = path_address(argument);
      if (upper(argument).rfind("FROM:", 0) != 0 || !address) {
        return reply("501 5.5.4 Syntax: MAIL FROM:<address>");
      }
      transaction_ = {};
      transaction_.mail_from = *address;
      transaction_.login = login_;
      in_transaction_ = true;
      return reply("250 2.1.0 OK");
    }
    if (verb == "RCPT") {
      if (!in_transaction_) return reply("503 5.5.1 Need MAIL command first");
      auto address = path_address(argument);
      if (upper(argument).rfind("TO:", 0) != 0 || !address) {
        return reply("501 5.5.4 Syntax: RCPT TO:<address>");
      }
      transaction_.rcpt_to.push_back(*address);
      return reply("250 2.1.5 OK");
    }
    if (verb == "DATA") {
      if (transaction_.rcpt_to.empty()) return reply("503 5.5.1 Need RCPT command first");
      if (!reply("354 Start mail input; end with <CRLF>.<CRLF>")) return false;
      std::string data_line;
      while (read_line(data_line)) {
        if (data_line == ".") {
          transaction_.over_tls = encrypted;
          server_.deliver(std::move(transaction_));
          transaction_ = {};
          in_transaction_ = false;
          return reply("250 2.0.0 OK queued");
        }
        if (data_line.starts_with('.')) data_line.erase(0, 1);
        transaction_.data += data_line + "\r\n";
      }
      return false;
    }
    return reply("500 5.5.2 Command not recognized");
  }

  bool authenticate(const std::string& argument) {
    const std::string mechanism = upper(argument.substr(0, argument.find(' ')));
    std::string user;
    std::string password;
    if (mechanism == "PLAIN") {
      std::string response = argument.size() > 6 ? argument.substr(6) : "";
      if (response.empty() && !challenge("", response)) return false;
      const std::string decoded = common::base64_decode(response).value_or("");
      const auto first = decoded.find('\0');
      const auto second = decoded.find('\0', first + 1);
      if (first == std::string::npos || second == std::string::npos) {
        return reply("501 5.5.2 Cannot decode the response");
      }
      user = decoded.substr(first + 1, second - first - 1);
      password = decoded.substr(second + 1);
    } else if (mechanism == "LOGIN") {
      std::string user_b64;
      std::string password_b64;
      if (!challenge("VXNlcm5hbWU6", user_b64) || !challenge("UGFzc3dvcmQ6", password_b64)) {
        return false;
      }
      user = common::base64_decode(user_b64).value_or("");
      password = common::base64_decode(password_b64).value_or("");
    } else {
      return reply("504 5.5.4 Unrecognized authentication type");
    }
    if (user != server_.user_ || password != server_.password_) {
      return reply("535 5.7.8 Authentication credentials invalid");
    }
    login_ = user + ":" + password;
    return reply("235 2.7.0 Authentication successful");
  }

  // Sends a 334 challenge and reads the client's answer.
  bool challenge(const std::string& text, std::string& answer) {
    if (!reply("334 " + text) || !read_line(answer)) return false;
    server_.record(answer);
    return answer != "*";
  }

  bool multiline(int code, const std::vector<std::string>& lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      out += std::to_string(code) + (i + 1 < lines.size() ? "-" : " ") + lines[i] + "\r\n";
    }
    return write(out);
  }

  bool reply(const std::string& line) { return write(line + "\r\n"); }

  bool write(std::string_view bytes) {
    while (!bytes.empty()) {
      const int n = ssl_ != nullptr
                        ? SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()))
                        : static_cast<int>(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL));
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  bool read_line(std::string& line) {
    while (true) {
      if (const auto end = buffer_.find('\n'); end != std::string::npos) {
        line = buffer_.substr(0, end);
        if (line.ends_with('\r')) line.pop_back();
        buffer_.erase(0, end + 1);
        return true;
      }
      char chunk[4096];
      const int n = ssl_ != nullptr ? SSL_read(ssl_, chunk, sizeof chunk)
                                    : static_cast<int>(::recv(fd_, chunk, sizeof chunk, 0));
      if (n <= 0) return false;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  bool start_tls() {
    // Anything the client sent along with STARTTLS was never protected.
    buffer_.clear();
    ssl_ = SSL_new(static_cast<SSL_CTX*>(server_.tls_context_.get()));
    if (ssl_ == nullptr) return false;
    SSL_set_fd(ssl_, fd_);
    if (SSL_accept(ssl_) != 1) {
      ERR_clear_error();
      return false;
    }
    return true;
  }

  FakeSmtpServer& server_;
  int fd_;
  SSL* ssl_ = nullptr;
  std::string buffer_;
  bool greeted_ = false;
  bool in_transaction_ = false;
  std::string login_;
  ReceivedMail transaction_;
};

FakeSmtpServer::FakeSmtpServer(Tls tls, std::string user, std::string password)
    : tls_(tls), user_(std::move(user)), password_(std::move(password)) {
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  if (context == nullptr) throw std::runtime_error("cannot make a TLS context");
  tls_context_ =
      std::shared_ptr<void>(context, [](void* c) { SSL_CTX_free(static_cast<SSL_CTX*>(c)); });
  if (SSL_CTX_use_certificate_chain_file(context, ca_.certificate_file().c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(context, ca_.key_file().c_str(), SSL_FILETYPE_PEM) != 1) {
    throw std::runtime_error("cannot load the test certificate");
  }

  listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  if (listen_fd_ < 0) throw std::runtime_error("cannot make a socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listen_fd_, 8) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(listen_fd_);
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { serve(); });
}

FakeSmtpServer::~FakeSmtpServer() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    // Wakes accept() and any read of the session in progress.
    ::shutdown(listen_fd_, SHUT_RDWR);
    if (session_fd_ >= 0) ::shutdown(session_fd_, SHUT_RDWR);
  }
  thread_.join();
  ::close(listen_fd_);
}

void FakeSmtpServer::serve() {
  while (true) {
    const int fd = ::accept(listen_fd_, nullptr, nullptr);
    {
      std::lock_guard lock(mu_);
      if (stopping_) {
        if (fd >= 0) ::close(fd);
        return;
      }
      session_fd_ = fd;
    }
    if (fd < 0) continue;
    // A client that goes quiet must not hold the server forever.
    timeval limit{.tv_sec = 10, .tv_usec = 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    {
      Session session(*this, fd);
      session.run();
    }
    std::lock_guard lock(mu_);
    session_fd_ = -1;
    ::close(fd);
  }
}

void FakeSmtpServer::record(const std::string& command) {
  std::lock_guard lock(mu_);
  commands_.push_back(command);
}

void FakeSmtpServer::deliver(ReceivedMail mail) {
  std::lock_guard lock(mu_);
  mails_.push_back(std::move(mail));
}

std::vector<ReceivedMail> FakeSmtpServer::mails() const {
  std::lock_guard lock(mu_);
  return mails_;
}

std::vector<std::string> FakeSmtpServer::commands() const {
  std::lock_guard lock(mu_);
  return commands_;
}

}  // namespace kestrova::alerts::testing
