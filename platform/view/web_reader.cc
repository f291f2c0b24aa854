/*
 * Relays requests that arrive on the launcher's own URI scheme through a libsoup session.
 * OnRequest checks the address, answers a CORS preflight itself, and otherwise copies method,
 * headers and body into a message sent asynchronously; Answered later turns the result into a
 * scheme response with open CORS headers. A heap-allocated Exchange links the two, and each path
 * finishes the request once. WebReader shares its session with the registered handler, so a user
 * agent set there applies to the relayed requests.
 */
#include "platform/view/web_reader.h"

#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstring>

#include "platform/os/local_socket.h"

namespace platform {
namespace {

// Holds one reference to each object from the send until Answered releases them.
struct Exchange {
  WebKitURISchemeRequest* request;
  SoupMessage* message;
};

void Refuse(WebKitURISchemeRequest* request, const char* why) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, why);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// The page may read what it asked for: every origin (its own is a file's),
// every header.
void AllowPage(SoupMessageHeaders* headers) {
  soup_message_headers_replace(headers, "Access-Control-Allow-Origin", "*");
  soup_message_headers_replace(headers, "Access-Control-Expose-Headers", "*");
}

void Answered(GObject* session, GAsyncResult* result, gpointer data) {
  auto* exchange = static_cast<Exchange*>(data);
  GError* error = nullptr;
  GBytes* body = soup_session_send_and_read_finish(SOUP_SESSION(session), result, &error);
  // No body means that the transfer itself failed, as with an unreachable host. An HTTP failure
  // such as 404 has one, perhaps empty, and reaches the page with its status.
  if (!body) {
    webkit_uri_scheme_request_finish_error(exchange->request, error);
    g_error_free(error);
  } else {
    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, gint64(g_bytes_get_size(body)));
    webkit_uri_scheme_response_set_status(response, soup_message_get_status(exchange->message),
                                          soup_message_get_reason_phrase(exchange->message));
    SoupMessageHeaders* from = soup_message_get_response_headers(exchange->message);
    const char* type = soup_message_headers_get_one(from, "Content-Type");
    if (type) webkit_uri_scheme_response_set_content_type(response, type);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    SoupMessageHeadersIter it;
    const char *name, *value;
    // The server's own CORS headers are left out, matched by their 15-character prefix in any
    // case, so that a narrower allowed origin cannot stand beside the "*" that AllowPage sets.
    soup_message_headers_iter_init(&it, from);
    while (soup_message_headers_iter_next(&it, &name, &value))
      if (g_ascii_strncasecmp(name, "Access-Control-", 15) != 0) soup_message_headers_append(headers, name, value);
    AllowPage(headers);
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes them
    webkit_uri_scheme_request_finish_with_response(exchange->request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(body);
  }
  g_object_unref(exchange->message);
  g_object_unref(exchange->request);
  delete exchange;
}

struct Handler {
  std::string secret;
  SoupSession* session;
};

void OnRequest(WebKitURISchemeRequest* request, gpointer data) {
  auto* handler = static_cast<Handler*>(data);
  // Kept percent-encoded so that the query is split before it is decoded: x%3D1%26y%3D2 inside the
  // value of u comes out whole as x=1&y=2. Decoded first, its %26 would be a separator and cut the
  // target short at x=1.
  GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr);
  const char* host = uri ? g_uri_get_host(uri) : nullptr;
  const bool ours = host && handler->secret == host;
  GHashTable* query = uri && g_uri_get_query(uri) ? g_uri_parse_params(g_uri_get_query(uri), -1, "&",
                                                                       G_URI_PARAMS_NONE, nullptr)
                                                  : nullptr;
  std::string target = query && g_hash_table_lookup(query, "u") ? static_cast<char*>(g_hash_table_lookup(query, "u")) : "";
  // From here on only copies are used: host points into the URI and the looked-up value into the
  // table, so both must be read before these go.
  if (query) g_hash_table_unref(query);
  if (uri) g_uri_unref(uri);
  if (!ours) return Refuse(request, "not the launcher's page");
  // The comparison is case-sensitive, and a missing u leaves the target empty, which is refused
  // here as well.
  if (target.compare(0, 7, "http://") != 0 && target.compare(0, 8, "https://") != 0)
    return Refuse(request, "only http and https addresses");
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  SoupMessageHeaders* asked = webkit_uri_scheme_request_get_http_headers(request);
  // An OPTIONS request without Access-Control-Request-Method is no preflight and goes on to the
  // server like any other method.
  if (method && g_ascii_strcasecmp(method, "OPTIONS") == 0 && asked &&
      soup_message_headers_get_one(asked, "Access-Control-Request-Method")) {
    // The engine's own question before a request: yes, any.
    GInputStream* empty = g_memory_input_stream_new();
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(empty, 0);
    webkit_uri_scheme_response_set_status(response, 204, "No Content");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    AllowPage(headers);
    soup_message_headers_replace(headers, "Access-Control-Allow-Methods", "*");
    soup_message_headers_replace(headers, "Access-Control-Allow-Headers", "*");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(empty);
    return;
  }
  SoupMessage* message = soup_message_new(method ? method : "GET", target.c_str());
  if (!message) return Refuse(request, "not an address");
  if (asked) {
    SoupMessageHeaders* out = soup_message_get_request_headers(message);
    SoupMessageHeadersIter it;
    const char *name, *value;
    soup_message_headers_iter_init(&it, asked);
    // What the engine adds for its own scheme is not the page's to send.
    while (soup_message_headers_iter_next(&it, &name, &value))
      if (g_ascii_strcasecmp(name, "Origin") != 0 && g_ascii_strcasecmp(name, "Referer") != 0 &&
          g_ascii_strcasecmp(name, "Host") != 0)
        soup_message_headers_append(out, name, value);
  }
  if (GInputStream* body = webkit_uri_scheme_request_get_http_body(request)) {
    const char* type = asked ? soup_message_headers_get_content_type(asked, nullptr) : nullptr;
    // Whole, with its length: servers of that time take no chunked bodies.
    GOutputStream* copy = g_memory_output_stream_new_resizable();
    // Blocks until the body has been read to its end. Closing the target matters: the bytes can be
    // stolen only from a closed memory stream.
    g_output_stream_splice(copy, body, GOutputStreamSpliceFlags(G_OUTPUT_STREAM_SPLICE_CLOSE_SOURCE |
                                                                G_OUTPUT_STREAM_SPLICE_CLOSE_TARGET),
                           nullptr, nullptr);
    GBytes* bytes = g_memory_output_stream_steal_as_bytes(G_MEMORY_OUTPUT_STREAM(copy));
    soup_message_set_request_body_from_bytes(message, type, bytes);
    g_bytes_unref(bytes);
    g_object_unref(copy);
    g_object_unref(body);
  }
  // The request needs a reference of its own because this handler returns before the answer
  // arrives; the message's single reference moves into the exchange.
  auto* exchange = new Exchange{WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)), message};
  soup_session_send_and_read_async(handler->session, message, G_PRIORITY_DEFAULT, nullptr, Answered, exchange);
}

}  // namespace

WebReader::WebReader(WebKitWebContext* context) {
  secret_ = RandomToken();
  session_ = soup_session_new();
  // The handler has its own copy of the secret and its own session reference, so it stays usable
  // for as long as the scheme is registered, even once the WebReader is gone.
  auto* handler = new Handler{secret_, SOUP_SESSION(g_object_ref(session_))};
  webkit_web_context_register_uri_scheme(
      context, kScheme, OnRequest, handler, [](gpointer data) {
        auto* h = static_cast<Handler*>(data);
        g_object_unref(h->session);
        delete h;
      });
  // Without this the engine would reject the page's cross-origin requests to the scheme before
  // OnRequest saw them.
  webkit_security_manager_register_uri_scheme_as_cors_enabled(webkit_web_context_get_security_manager(context),
                                                               kScheme);
}

WebReader::~WebReader() { g_object_unref(session_); }

void WebReader::set_user_agent(const std::string& agent) {
  soup_session_set_user_agent(session_, agent.c_str());
}

}  // namespace platform
