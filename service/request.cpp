/*
 * Maps one request, read whole or not, to the status of its answer, and sets each parser's head
 * and body limits; AnswerStatus builds on RequestedResource, and RefusalStatus on RequestLineRead.
 */
#include "request.h"

#include <boost/beast/http/error.hpp>

#include "time_service.h"

namespace http = boost::beast::http;

void LimitRequest(RequestParser& parser) {
  parser.header_limit(MAX_HEAD_BYTES);
  parser.body_limit(MAX_BODY_BYTES);
}

Resource RequestedResource(const Request& request) {
  const http::verb method = request.method();
  // Only GET reaches the time; HEAD of the time path is None and gets 404.
  if (method == http::verb::get && request.target() == TIME_SERVICE_PATH) return Resource::Time;
  if ((method == http::verb::get || method == http::verb::head) && request.target() == HEALTH_PATH) {
    return Resource::Health;
  }
  return Resource::None;
}

int AnswerStatus(const Request& request, bool clockServed) {
  if (RequestedResource(request) != Resource::None) return clockServed ? 200 : 503;
  switch (request.method()) {
    case http::verb::get:
    case http::verb::head:
    case http::verb::post:
    case http::verb::put:
    case http::verb::delete_:
    case http::verb::connect:
    case http::verb::options:
    case http::verb::trace:
    case http::verb::patch:
      return 404;
    default:
      return 400;
  }
}

int RefusalStatus(const boost::beast::error_code& error, const RequestParser& parser) {
  // Errors outside the HTTP parser's category, such as socket errors and timeouts, get no answer.
  if (error.category() != make_error_code(http::error::bad_method).category()) return 0;
  switch (static_cast<http::error>(error.value())) {
    case http::error::end_of_stream:
    case http::error::partial_message:
    case http::error::short_read:
      return 0;
    case http::error::header_limit:
    case http::error::buffer_overflow:
      // If the limit was hit before the request line was whole, the line itself was too long.
      return RequestLineRead(parser) ? 431 : 414;
    case http::error::body_limit:
      return 413;
    default:
      return 400;
  }
}
