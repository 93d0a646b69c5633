#pragma once

// How tempovar-service reads one request and which status answers it. The
// server and the request fuzz target share these, so that hostile bytes are
// tried against the very limits the service runs with.

#include <boost/beast/core/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cstddef>

// The request line and the header lines together, their line ends included.
inline constexpr std::size_t MAX_HEAD_BYTES = 8192;
// A declared body is read and dropped up to this; a longer one ends the connection.
inline constexpr std::size_t MAX_BODY_BYTES = 1024;
// What the service keeps of one connection's unread bytes: a whole head and
// body, and the start of what a pipelining client sent after them.
inline constexpr std::size_t MAX_BUFFERED_BYTES = 2 * (MAX_HEAD_BYTES + MAX_BODY_BYTES);

using RequestParser = boost::beast::http::request_parser<boost::beast::http::string_body>;
using Request = RequestParser::value_type;

// Applies the limits above to a parser made for one request.
void LimitRequest(RequestParser& parser);

// The path that balancers and probes ask whether the time path serves a time.
inline constexpr const char* HEALTH_PATH = "/health";

// What a request that was read whole asks for: the time (GET of the time
// path), the health (GET or HEAD of HEALTH_PATH), or nothing the service has.
enum class Resource { Time, Health, None };
Resource RequestedResource(const Request& request);

// The status of the answer to a request that was read whole: for the time
// and the health, 200 when the clock is served (`clockServed`) and 503 when
// not; 404 for any other path or method known to HTTP/1.1 (HEAD of the time
// path included), 400 for a method that is not.
int AnswerStatus(const Request& request, bool clockServed);

// True once the parser has read the request line (it reads it before the
// header lines).
inline bool RequestLineRead(const RequestParser& parser) { return !parser.get().method_string().empty(); }

// The status of the answer to a request that could not be read (`error` from
// `parser`): 414 when the request line alone is longer than the head may be,
// 431 when the head is, 413 for a body over its limit, 400 for anything else.
// 0 when the error is not the request's fault (the connection ended or timed
// out): no answer then.
int RefusalStatus(const boost::beast::error_code& error, const RequestParser& parser);

// True when an answer with this status lets the connection go on.
inline bool StatusKeepsConnection(int status) { return status == 200 || status == 404 || status == 503; }
