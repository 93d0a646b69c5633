// The service's event-driven core: one event loop per thread, each running
// the connections that the acceptor (on the first loop) hands it in turn. A
// connection is a chain of asynchronous steps (TLS handshake, request,
// answer, next request) under deadlines counted from its accept and from
// each answer; nothing blocks a thread.
#include "time_server.h"

#include <openssl/ssl.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/basic_stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <vector>

#include "request.h"
#include "time_service.h"
#include "time_text.h"

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

// A concrete executor type: the stream's operations call it directly rather
// than through a type-erased one.
using Executor = net::io_context::executor_type;
using Socket = net::basic_stream_socket<tcp, Executor>;
using Acceptor = net::basic_socket_acceptor<tcp, Executor>;
using TlsStream = beast::ssl_stream<beast::basic_stream<tcp, Executor>>;

namespace {

// OpenSSL's cache of TLS sessions for resumption, in sessions: its default
// (20480, each kept 5 minutes) lets the memory follow the rate of new clients.
constexpr long SESSION_CACHE_SIZE = 1024;
// A thread hands its log lines on early when they pass this.
constexpr std::size_t LOG_BUFFER_BYTES = std::size_t{64} * 1024;
// How long a closing connection waits for the client's close_notify.
constexpr std::chrono::milliseconds TLS_CLOSE_TIMEOUT{1000};
// After the first Stop(), how long connections may go on before the loops end.
constexpr std::chrono::milliseconds STOP_TIMEOUT{1500};
// What a 503 asks its client to wait before asking again, in seconds: a
// clock that has lost its synchronisation seldom has it back sooner.
constexpr int RETRY_AFTER_S = 30;
// How long the acceptor rests after a failed accept (out of descriptors).
constexpr std::chrono::milliseconds ACCEPT_RETRY{100};
// "Waiting since" of a connection that is being answered: never shed.
constexpr std::int64_t BUSY = std::numeric_limits<std::int64_t>::max();

EpochMs WrappingSum(EpochMs a, EpochMs b) {
  return static_cast<EpochMs>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}

std::int64_t Ticks(Clock::time_point t) { return t.time_since_epoch().count(); }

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

// A client's address as text, an IPv4 client of an IPv6 socket as IPv4.
std::string ClientAddress(const net::ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return net::ip::make_address_v4(net::ip::v4_mapped, address.to_v6()).to_string();
  }
  return address.to_string();
}

class Session;

// One event loop and what belongs to its thread alone.
struct Worker {
  net::io_context context{1};
  std::optional<net::executor_work_guard<Executor>> guard{context.get_executor()};
  net::steady_timer flushTimer{context};
  std::string log;
  // The clock's last verdict, as this thread's answers see it (the reading
  // on the first thread hands each thread its copy).
  ClockVerdict clock;
};

}  // namespace

class TimeServer::Core {
 public:
  Core(const TimeServerOptions& options, LogSink sink);

  void Serve();
  void Stop();
  int Port() const { return port_; }

  const TimeServerOptions& Options() const { return options_; }
  const ClockVerdict& ClockOf(std::size_t worker) const { return workers_[worker]->clock; }
  bool Stopping() const { return stopping_.load(std::memory_order_relaxed); }
  void Log(std::size_t worker, const std::string& line);
  void Unregister(Session* session);

 private:
  void Accept(Acceptor& acceptor);
  bool Admit(const std::shared_ptr<Session>& session, const std::string& address);
  std::shared_ptr<Session> LongestWaiting(const std::string* address);
  std::size_t CountOf(const std::string& address) const;
  void Flush(Worker& worker);
  void StartFlushTimer(Worker& worker);
  ClockVerdict ReadClock();
  void StartClockTimer();
  void Run(std::size_t index);

  TimeServerOptions options_;
  LogSink sink_;
  ssl::context tls_{ssl::context::tls_server};

  // The open connections (each thread's, handed out by the acceptor).
  struct Entry {
    std::weak_ptr<Session> session;
    std::string address;
    bool shed = false;  // chosen to make room: no longer counted
  };
  std::mutex mutex_;
  std::unordered_map<Session*, Entry> sessions_;
  std::unordered_map<std::string, std::size_t> perClient_;
  std::size_t open_ = 0;
  std::atomic<bool> stopping_ = false;

  // Serve() waits for its threads, or for the stop's deadline.
  std::mutex runMutex_;
  std::condition_variable runChanged_;
  bool stopRequested_ = false;
  Clock::time_point stopDeadline_;
  std::size_t running_ = 0;

  // Destroyed before the connections' registry above: their pending
  // operations hold the last references to the connections.
  std::vector<std::unique_ptr<Worker>> workers_;
  std::vector<std::unique_ptr<Acceptor>> acceptors_;
  std::unique_ptr<net::steady_timer> clockTimer_;  // on the first thread
  std::optional<ClockVerdict::Kind> clockKind_;    // the last one logged
  std::size_t next_ = 0;
  int port_ = 0;
};

namespace {

// One connection, on its worker's thread alone (but for WaitingSince).
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(TimeServer::Core& core, std::size_t worker, Socket socket, ssl::context& tls, std::string address, int port)
      : core_(core),
        worker_(worker),
        stream_(std::move(socket), tls),
        address_(std::move(address)),
        port_(port),
        deadline_(Clock::now() + core.Options().headTimeout),
        waitingSince_(Ticks(Clock::now())) {}
  ~Session() { core_.Unregister(this); }

  std::size_t Worker() const { return worker_; }

  // When it began to wait for its client (BUSY while an answer is made).
  std::int64_t WaitingSince() const { return waitingSince_.load(std::memory_order_relaxed); }

  void Start() {
    if (closed_) return;
    SetDeadline(deadline_);
    stream_.async_handshake(ssl::stream_base::server,
                            [self = shared_from_this()](beast::error_code error) { self->OnHandshake(error); });
  }

  // Closes it at once, or after the answer it is writing (shed, or the server stops).
  void CloseSoon() {
    closeAfterAnswer_ = true;
    if (!writing_) CloseNow();
  }

 private:
  void SetDeadline(Clock::time_point deadline) { beast::get_lowest_layer(stream_).expires_at(deadline); }

  void CloseNow() {
    closed_ = true;
    beast::get_lowest_layer(stream_).close();
  }

  void OnHandshake(const beast::error_code& error) {
    if (error || closed_) return;
    ReadRequest();
  }

  void ReadRequest() {
    parser_.emplace();
    LimitRequest(*parser_);
    SetDeadline(deadline_);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code error, std::size_t) { self->OnRead(error); });
  }

  void OnRead(const beast::error_code& error) {
    if (closed_) return;
    if (error) {
      const int status = RefusalStatus(error, *parser_);
      if (status == 0) return;  // the client left, or ran out of time: nothing to answer
      if (RequestLineRead(*parser_)) {
        Answer(status, parser_->get().method_string(), parser_->get().target(), false);
      } else {
        Answer(status, "", "", false);
      }
      return;
    }
    const Request& request = parser_->get();
    const Resource resource = RequestedResource(request);
    const int status = AnswerStatus(request, core_.ClockOf(worker_).served);
    ++served_;
    const bool keep = StatusKeepsConnection(status) && request.keep_alive() &&
                      served_ < core_.Options().keepAliveMaxRequests && !closeAfterAnswer_ && !core_.Stopping();
    Answer(status, request.method_string(), request.target(), keep, resource, request.method() == http::verb::head);
  }

  // Writes the answer; the time is read last, just before the write. The
  // health, and the time path when the clock is not served, answer the
  // clock's verdict as a line (HEAD: its length alone).
  void Answer(int status, std::string_view method, std::string_view path, bool keep, Resource resource = Resource::None,
              bool head = false) {
    waitingSince_.store(BUSY, std::memory_order_relaxed);
    writing_ = true;
    keep_ = keep;
    status_ = status;
    method_.assign(method);
    path_.assign(path);

    answer_.assign("HTTP/1.1 ");
    answer_ += std::to_string(status);
    answer_ += ' ';
    answer_ += std::string_view(http::obsolete_reason(static_cast<http::status>(status)));
    answer_ += "\r\n";
    if (keep) {
      answer_ += "Keep-Alive: timeout=";
      answer_ += std::to_string(std::chrono::ceil<std::chrono::seconds>(core_.Options().idleTimeout).count());
      answer_ += ", max=";
      answer_ += std::to_string(core_.Options().keepAliveMaxRequests);
      answer_ += "\r\n";
    } else {
      answer_ += "Connection: close\r\n";
    }
    served_text_.clear();
    std::string_view body;
    if (resource != Resource::None) {
      answer_ += "Content-Type: text/plain\r\nCache-Control: no-store\r\n";
      if (status == 503) {
        answer_ += "Retry-After: ";
        answer_ += std::to_string(RETRY_AFTER_S);
        answer_ += "\r\n";
      }
      if (resource == Resource::Time && status == 200) {
        served_text_ = std::to_string(WrappingSum(NowEpochMs(), core_.Options().offsetMs));
        body = served_text_;
      } else {
        body = core_.ClockOf(worker_).line;
      }
    }
    answer_ += "Content-Length: ";
    answer_ += std::to_string(body.size());
    answer_ += "\r\n\r\n";
    if (!head) answer_ += body;

    SetDeadline(Clock::now() + core_.Options().writeTimeout);
    net::async_write(stream_, net::buffer(answer_),
                     [self = shared_from_this()](beast::error_code error, std::size_t) { self->OnWritten(error); });
  }

  void OnWritten(const beast::error_code& error) {
    writing_ = false;
    if (error) return;  // not sent: not logged
    core_.Log(worker_, RequestLogLine(address_, port_, method_, path_, status_, served_text_));
    if (closeAfterAnswer_ || core_.Stopping()) {
      CloseNow();
      return;
    }
    if (!keep_) {
      // The client's close_notify ends it, or the short wait for it.
      SetDeadline(Clock::now() + TLS_CLOSE_TIMEOUT);
      stream_.async_shutdown([self = shared_from_this()](beast::error_code) { self->CloseNow(); });
      return;
    }
    const Clock::time_point now = Clock::now();
    deadline_ = now + core_.Options().idleTimeout;
    waitingSince_.store(Ticks(now), std::memory_order_relaxed);
    ReadRequest();
  }

  TimeServer::Core& core_;
  const std::size_t worker_;
  TlsStream stream_;
  beast::flat_buffer buffer_{MAX_BUFFERED_BYTES};
  std::optional<RequestParser> parser_;
  const std::string address_;
  const int port_;
  Clock::time_point deadline_;  // of the request being read
  std::atomic<std::int64_t> waitingSince_;
  std::size_t served_ = 0;
  bool writing_ = false;
  bool keep_ = false;
  bool closeAfterAnswer_ = false;
  bool closed_ = false;
  int status_ = 0;
  std::string method_, path_, answer_, served_text_;
};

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

TimeServer::Core::Core(const TimeServerOptions& options, LogSink sink) : options_(options), sink_(std::move(sink)) {
  if (options_.threads == 0) throw std::runtime_error("no threads to serve with");
  SSL_CTX* context = tls_.native_handle();
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  SSL_CTX_set_options(context, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
  boost::system::error_code error;
  tls_.use_certificate_chain_file(options_.certFile, error);
  if (!error) tls_.use_private_key_file(options_.keyFile, ssl::context::pem, error);
  if (error || SSL_CTX_check_private_key(context) != 1) {
    throw std::runtime_error("cannot load the certificate " + options_.certFile + " with the key " + options_.keyFile);
  }
  SSL_CTX_sess_set_cache_size(context, SESSION_CACHE_SIZE);

  for (std::size_t i = 0; i < options_.threads; ++i) workers_.push_back(std::make_unique<Worker>());
  if (!options_.readClockState) options_.readClockState = ReadKernelClockState;
  const ClockVerdict clock = ReadClock();
  for (auto& worker : workers_) worker->clock = clock;
  clockTimer_ = std::make_unique<net::steady_timer>(workers_[0]->context);

  // Any address: "::" takes IPv4 too; without IPv6, IPv4 alone. Only
  // SO_REUSEADDR, so that a restart binds at once (never SO_REUSEPORT, which
  // would let a second process share the port).
  std::vector<tcp::endpoint> endpoints;
  if (options_.listen.empty()) {
    endpoints = {{net::ip::address_v6::any(), 0}, {net::ip::address_v4::any(), 0}};
  } else {
    tcp::resolver resolver(workers_[0]->context);
    for (const auto& found : resolver.resolve(options_.listen, "", tcp::resolver::numeric_service, error)) {
      endpoints.push_back(found.endpoint());
    }
  }
  for (tcp::endpoint endpoint : endpoints) {
    endpoint.port(static_cast<unsigned short>(options_.port));
    auto acceptor = std::make_unique<Acceptor>(workers_[0]->context.get_executor());
    acceptor->open(endpoint.protocol(), error);
    if (!error && endpoint.address().is_v6() && endpoint.address().is_unspecified()) {
      acceptor->set_option(net::ip::v6_only(false), error);
    }
    if (!error) acceptor->set_option(net::socket_base::reuse_address(true), error);
    if (!error) acceptor->bind(endpoint, error);
    if (!error) acceptor->listen(net::socket_base::max_listen_connections, error);
    if (!error) {
      port_ = acceptor->local_endpoint().port();
      acceptors_.push_back(std::move(acceptor));
      break;
    }
  }
  if (acceptors_.empty()) {
    const std::string where = options_.listen.empty() ? "every address" : options_.listen;
    throw std::runtime_error("cannot listen on " + where + " port " + std::to_string(options_.port) +
                             (error ? ": " + error.message() : ""));
  }
}

void TimeServer::Core::Accept(Acceptor& acceptor) {
  const std::size_t index = next_++ % workers_.size();
  acceptor.async_accept(
      workers_[index]->context.get_executor(), [this, &acceptor, index](beast::error_code error, Socket socket) {
        if (error == net::error::operation_aborted || Stopping()) return;
        if (error) {
          // Out of descriptors, most likely: rest a little rather than spin.
          auto timer = std::make_shared<net::steady_timer>(workers_[0]->context, ACCEPT_RETRY);
          timer->async_wait([this, &acceptor, timer](beast::error_code) {
            if (!Stopping()) Accept(acceptor);
          });
          return;
        }
        boost::system::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        const tcp::endpoint peer = socket.remote_endpoint(ignored);
        if (!ignored) {
          std::string address = ClientAddress(peer.address());
          auto session = std::make_shared<Session>(*this, index, std::move(socket), tls_, address, peer.port());
          if (Admit(session, address)) {
            net::post(workers_[index]->context, [session] { session->Start(); });
          }
        }
        Accept(acceptor);
      });
}

// Counts the new connection in; when that passes a bound, the connection
// (of that client, or of all) that has waited longest for its client is
// closed to make room, or the new one is refused if every other is busy.
bool TimeServer::Core::Admit(const std::shared_ptr<Session>& session, const std::string& address) {
  std::vector<std::shared_ptr<Session>> shed;
  bool admitted = true;
  {
    std::lock_guard lock(mutex_);
    if (Stopping()) return false;
    std::size_t fromClient = CountOf(address);
    while (admitted && (fromClient >= options_.maxPerClient || open_ >= options_.maxConnections)) {
      std::shared_ptr<Session> oldest = LongestWaiting(fromClient >= options_.maxPerClient ? &address : nullptr);
      if (oldest) {
        shed.push_back(std::move(oldest));
        fromClient = CountOf(address);
      } else {
        admitted = false;
      }
    }
    if (admitted) {
      ++perClient_[address];
      ++open_;
      sessions_[session.get()] = Entry{session, address};
    }
  }
  for (auto& victim : shed) {
    net::post(workers_[victim->Worker()]->context, [victim] { victim->CloseSoon(); });
  }
  return admitted;
}

std::size_t TimeServer::Core::CountOf(const std::string& address) const {
  const auto found = perClient_.find(address);
  return found == perClient_.end() ? 0 : found->second;
}

std::shared_ptr<Session> TimeServer::Core::LongestWaiting(const std::string* address) {
  std::shared_ptr<Session> oldest;
  std::int64_t since = BUSY;
  Entry* chosen = nullptr;
  for (auto& [key, entry] : sessions_) {
    if (entry.shed || (address != nullptr && entry.address != *address)) continue;
    const std::int64_t waiting = key->WaitingSince();
    if (waiting >= since) continue;
    if (auto session = entry.session.lock()) {
      oldest = std::move(session);
      since = waiting;
      chosen = &entry;
    }
  }
  if (chosen != nullptr) {
    chosen->shed = true;
    --open_;
    const auto client = perClient_.find(chosen->address);
    if (--client->second == 0) perClient_.erase(client);
  }
  return oldest;
}

void TimeServer::Core::Unregister(Session* session) {
  std::lock_guard lock(mutex_);
  const auto found = sessions_.find(session);
  if (found == sessions_.end()) return;
  if (!found->second.shed) {
    --open_;
    const auto client = perClient_.find(found->second.address);
    if (--client->second == 0) perClient_.erase(client);
  }
  sessions_.erase(found);
}

void TimeServer::Core::Log(std::size_t worker, const std::string& line) {
  Worker& w = *workers_[worker];
  w.log += line;
  w.log += '\n';
  if (options_.logInterval.count() <= 0 || w.log.size() >= LOG_BUFFER_BYTES) Flush(w);
}

void TimeServer::Core::Flush(Worker& worker) {
  if (!worker.log.empty() && sink_) sink_(worker.log);
  worker.log.clear();
}

void TimeServer::Core::StartFlushTimer(Worker& worker) {
  worker.flushTimer.expires_after(options_.logInterval);
  worker.flushTimer.async_wait([this, &worker](beast::error_code error) {
    if (error) return;
    Flush(worker);
    if (!Stopping()) StartFlushTimer(worker);
  });
}

// Reads the clock's state and judges it; a verdict of another kind than the
// last one is logged at once, with the figures it was read with.
ClockVerdict TimeServer::Core::ReadClock() {
  ClockVerdict verdict = JudgeClock(options_.readClockState(), options_.maxClockError, options_.serveUntrustedClock);
  if (clockKind_ != verdict.kind) {
    clockKind_ = verdict.kind;
    if (sink_) {
      sink_("tempovar-service: " + verdict.reason +
            (verdict.served ? "; the time path answers the time\n" : "; the time path answers 503\n"));
    }
  }
  return verdict;
}

// About every clockReadInterval, on the first thread: a new reading, handed
// to each thread for its answers.
void TimeServer::Core::StartClockTimer() {
  clockTimer_->expires_after(options_.clockReadInterval);
  clockTimer_->async_wait([this](beast::error_code error) {
    if (error || Stopping()) return;
    const ClockVerdict clock = ReadClock();
    for (std::size_t i = 1; i < workers_.size(); ++i) {
      net::post(workers_[i]->context, [w = workers_[i].get(), clock] { w->clock = clock; });
    }
    workers_[0]->clock = clock;
    StartClockTimer();
  });
}

void TimeServer::Core::Run(std::size_t index) {
  Worker& worker = *workers_[index];
  for (;;) {
    try {
      worker.context.run();
      break;
    } catch (const std::exception& e) {
      // A connection's step failed outside its own error handling (out of
      // memory): that connection is gone, the others go on.
      std::fprintf(stderr, "tempovar-service: %s\n", e.what());
    }
  }
  Flush(worker);
  {
    std::lock_guard lock(runMutex_);
    --running_;
  }
  runChanged_.notify_all();
}

void TimeServer::Core::Serve() {
  {
    std::lock_guard lock(runMutex_);
    if (stopRequested_) return;
  }
  for (auto& acceptor : acceptors_) {
    net::post(workers_[0]->context, [this, a = acceptor.get()] { Accept(*a); });
  }
  net::post(workers_[0]->context, [this] {
    if (!Stopping()) StartClockTimer();
  });
  if (options_.logInterval.count() > 0) {
    for (auto& worker : workers_) {
      net::post(worker->context, [this, w = worker.get()] {
        if (!Stopping()) StartFlushTimer(*w);
      });
    }
  }
  std::vector<std::thread> threads;
  try {
    for (std::size_t i = 0; i < workers_.size(); ++i) {
      {
        std::lock_guard lock(runMutex_);
        ++running_;
      }
      try {
        threads.emplace_back([this, i] { Run(i); });
      } catch (...) {
        std::lock_guard lock(runMutex_);
        --running_;
        throw;
      }
    }
  } catch (...) {
    Stop();
    for (auto& worker : workers_) worker->context.stop();
    for (std::thread& t : threads) t.join();
    throw;
  }

  std::unique_lock lock(runMutex_);
  runChanged_.wait(lock, [this] { return running_ == 0 || stopRequested_; });
  if (!runChanged_.wait_until(lock, stopDeadline_, [this] { return running_ == 0; })) {
    for (auto& worker : workers_) worker->context.stop();
  }
  lock.unlock();
  for (std::thread& t : threads) t.join();
}

void TimeServer::Core::Stop() {
  {
    std::lock_guard lock(runMutex_);
    if (!stopRequested_) {
      stopRequested_ = true;
      stopDeadline_ = Clock::now() + STOP_TIMEOUT;
    }
  }
  runChanged_.notify_all();

  std::vector<std::shared_ptr<Session>> open;
  {
    std::lock_guard lock(mutex_);
    if (stopping_.exchange(true)) return;
    for (auto& [key, entry] : sessions_) {
      if (auto session = entry.session.lock()) open.push_back(std::move(session));
    }
  }
  net::post(workers_[0]->context, [this] {
    for (auto& acceptor : acceptors_) {
      boost::system::error_code ignored;
      acceptor->close(ignored);
    }
    clockTimer_->cancel();
  });
  for (auto& session : open) {
    net::post(workers_[session->Worker()]->context, [session] { session->CloseSoon(); });
  }
  for (auto& worker : workers_) {
    net::post(worker->context, [w = worker.get()] {
      w->flushTimer.cancel();
      w->guard.reset();
    });
  }
}

TimeServer::TimeServer(const TimeServerOptions& options, LogSink log)
    : core_(std::make_unique<Core>(options, std::move(log))) {}

TimeServer::~TimeServer() = default;

int TimeServer::Port() const { return core_->Port(); }

void TimeServer::Serve() { core_->Serve(); }

void TimeServer::Stop() { core_->Stop(); }
