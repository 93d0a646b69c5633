#include "time_server.h"

#include <httplib.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>

#include "time_service.h"
#include "time_text.h"

namespace {

// OpenSSL's cache of TLS sessions for resumption, in sessions: its default
// (20480, each kept 5 minutes) lets the memory follow the rate of new clients.
constexpr long SESSION_CACHE_SIZE = 1024;

EpochMs WrappingSum(EpochMs a, EpochMs b) {
  return static_cast<EpochMs>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}

bool IsTimeRequest(const httplib::Request& request) {
  return request.method == "GET" && request.path == TIME_SERVICE_PATH;
}

void AppendVisible(std::string& out, std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte > 0x20 && byte < 0x7f && c != '\\') {
      out.push_back(c);
    } else {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      out += escaped;
    }
  }
}

// Only SO_REUSEADDR, so that a restart binds at once; not the library's
// default SO_REUSEPORT, which would let a second process share the port.
void ServerSocketOptions(socket_t sock) {
  int yes = 1;
  setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

}  // namespace

std::string RequestLogLine(std::string_view address, int port, std::string_view method, std::string_view path,
                           int status, std::string_view served) {
  std::string line;
  // An IPv4 client of the IPv6 socket shows as ::ffff:a.b.c.d: written a.b.c.d.
  constexpr std::string_view mapped = "::ffff:";
  if (address.substr(0, mapped.size()) == mapped && address.find('.') != std::string_view::npos) {
    address.remove_prefix(mapped.size());
  }
  const bool ipv6 = address.find(':') != std::string_view::npos;
  line += ipv6 ? "[" : "";
  line += address;
  line += ipv6 ? "]:" : ":";
  line += std::to_string(port);
  line += ' ';
  AppendVisible(line, method.empty() ? "-" : method);
  line += ' ';
  AppendVisible(line, path.empty() ? "-" : path);
  line += ' ';
  line += std::to_string(status);
  line += ' ';
  line += served.empty() ? "-" : served;
  return line;
}

TimeServer::TimeServer(const TimeServerOptions& options, LogSink log) : options_(options), log_(std::move(log)) {
  server_ = std::make_unique<httplib::SSLServer>(options_.certFile.c_str(), options_.keyFile.c_str());
  if (!server_->is_valid()) {
    throw std::runtime_error("cannot load the certificate " + options_.certFile + " with the key " + options_.keyFile);
  }
  SSL_CTX_sess_set_cache_size(server_->ssl_context(), SESSION_CACHE_SIZE);

  const std::size_t threads = options_.threads;
  const std::size_t maxWaiting = options_.maxWaiting;
  server_->new_task_queue = [threads, maxWaiting] { return new httplib::ThreadPool(threads, maxWaiting); };
  server_->set_tcp_nodelay(true);
  server_->set_socket_options(ServerSocketOptions);
  server_->set_read_timeout(options_.readTimeoutS, 0);
  server_->set_write_timeout(options_.writeTimeoutS, 0);
  server_->set_keep_alive_timeout(options_.keepAliveTimeoutS);
  server_->set_keep_alive_max_count(options_.keepAliveMaxRequests);

  // Every request is routed here, before the library's own routing: a GET of
  // the service's path is answered 200, anything else 404 (HEAD too, which the
  // routing would take for a GET).
  server_->set_pre_routing_handler([](const httplib::Request& request, httplib::Response& response) {
    response.status = IsTimeRequest(request) ? 200 : 404;
    return httplib::Server::HandlerResponse::Handled;
  });
  // The time is filled in by the last hook before the library writes the
  // status line, the head and the body, so that the clock is read as late as
  // it can be. Here a Range header has been applied already (to nothing, the
  // body was empty then): the time is always whole.
  const EpochMs offsetMs = options_.offsetMs;
  server_->set_post_routing_handler([offsetMs](const httplib::Request& request, httplib::Response& response) {
    if (response.status != 200 || !IsTimeRequest(request)) return;
    response.headers.erase("Content-Length");
    response.set_header("Cache-Control", "no-store");
    response.set_content(std::to_string(WrappingSum(NowEpochMs(), offsetMs)), "text/plain");
    response.set_header("Content-Length", std::to_string(response.body.size()));
  });

  server_->set_logger([this](const httplib::Request& request, const httplib::Response& response) {
    if (!log_) return;
    const std::string_view served = response.status == 200 ? std::string_view(response.body) : std::string_view();
    log_(RequestLogLine(request.remote_addr, request.remote_port, request.method, request.path, response.status,
                        served));
  });

  if (!options_.listen.empty()) {
    port_ = options_.port == 0 ? server_->bind_to_any_port(options_.listen)
                               : (server_->bind_to_port(options_.listen, options_.port) ? options_.port : -1);
  } else {
    // "::" takes IPv4 too (the library clears IPV6_V6ONLY); without IPv6, IPv4 alone.
    for (const char* any : {"::", "0.0.0.0"}) {
      port_ = options_.port == 0 ? server_->bind_to_any_port(any)
                                 : (server_->bind_to_port(any, options_.port) ? options_.port : -1);
      if (port_ > 0) break;
    }
  }
  if (port_ <= 0) {
    const std::string where = options_.listen.empty() ? "every address" : options_.listen;
    throw std::runtime_error("cannot listen on " + where + " port " + std::to_string(options_.port));
  }
}

TimeServer::~TimeServer() = default;

bool TimeServer::Serve() {
  serving_ = true;
  const bool served = stopped_ || server_->listen_after_bind();
  serving_ = false;
  return served;
}

void TimeServer::Stop() {
  // The library's stop() does nothing until its loop runs: wait for that
  // (it is the first thing Serve does), unless Serve has ended or not begun.
  stopped_ = true;
  while (serving_ && !server_->is_running()) std::this_thread::yield();
  server_->stop();
}
