// Hostile bytes as one connection's requests, read as tempovar-service reads
// them (its parser and limits, the bytes arriving in pieces): no crash, no
// undefined behaviour, nothing kept beyond the limits, and every request
// gets one of the statuses the service answers with.
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "request.h"

namespace http = boost::beast::http;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte chooses how many bytes each read brings, and whether the
  // clock is served.
  const std::size_t piece = data[0] % 64 + 1;
  const bool clockServed = (data[0] & 0x80) != 0;
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  boost::beast::flat_buffer buffer(MAX_BUFFERED_BYTES);

  for (;;) {
    RequestParser parser;
    LimitRequest(parser);
    boost::beast::error_code error;
    while (!parser.is_done()) {
      const std::size_t used = parser.put(buffer.data(), error);
      buffer.consume(used);
      if (error != http::error::need_more) break;
      error = {};
      if (rest.empty()) {
        if (!parser.got_some()) return 0;  // the connection ends between requests
        parser.put_eof(error);
        break;
      }
      if (buffer.size() >= MAX_BUFFERED_BYTES) {
        error = http::error::buffer_overflow;
        break;
      }
      const std::size_t n = std::min({piece, rest.size(), MAX_BUFFERED_BYTES - buffer.size()});
      const auto space = buffer.prepare(n);
      std::copy_n(rest.data(), n, static_cast<char*>(space.data()));
      buffer.commit(n);
      rest.remove_prefix(n);
    }
    if (buffer.size() > MAX_BUFFERED_BYTES) std::abort();
    if (error || !parser.is_done()) {
      const int status = RefusalStatus(error, parser);
      if (status != 0 && status != 400 && status != 413 && status != 414 && status != 431) std::abort();
      if (error && error != http::error::end_of_stream && error != http::error::partial_message && status == 0) {
        std::abort();  // the request's own fault must be answered
      }
      return 0;
    }
    const Request& request = parser.get();
    if (request.body().size() > MAX_BODY_BYTES) std::abort();
    const int status = AnswerStatus(request, clockServed);
    if (status != 200 && status != 404 && status != 503 && status != 400) std::abort();
    if (!StatusKeepsConnection(status) || !request.keep_alive()) return 0;
  }
}
