#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

#include <fmt/format.h>

#include "platform/http/curl_api.hpp"
#include "platform/http/http.hpp"
#include "platform/log/log.hpp"
#include "platform/text/text.hpp"
#include "platform/url/url.hpp"

namespace zelctl::platform::http {

namespace {

using errors::Result;
using errors::Unexpected;
using Clock = std::chrono::steady_clock;

// "Get", "Post", "Delete": how errors name the request.
std::string operationName(std::string_view method) {
  if (method.empty()) return "";
  return method[0] + text::ToLower(method.substr(1));
}

errors::Error requestError(const Request& req, const std::string& url, const std::string& cause) {
  return errors::New(fmt::format("{} {}: {}", operationName(req.Method), text::Quote(url::Redacted(url)), cause));
}

errors::Error requestError(const Request& req, const std::string& url, const errors::Error& cause) {
  return errors::Errorf(cause, "{} {}: {}", operationName(req.Method), text::Quote(url::Redacted(url)), cause.Text());
}

bool isTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != '\0';
}

// Names are tokens; values hold no control character but tab, so nothing
// can end a header line early and start another.
Result<> checkHeaders(const Headers& headers) {
  for (const auto& [name, value] : headers) {
    if (name.empty() || !std::all_of(name.begin(), name.end(), isTokenChar)) {
      return Unexpected(fmt::format("net/http: invalid header field name {}", text::Quote(name)));
    }
    for (unsigned char c : value) {
      if ((c < 0x20 && c != '\t') || c == 0x7f) {
        return Unexpected(fmt::format("net/http: invalid header field value for {}", text::Quote(name)));
      }
    }
  }
  return {};
}

struct EasyDeleter {
  const CurlApi* curl;
  void operator()(CURL* h) const { curl->curl_easy_cleanup(h); }
};
struct ListDeleter {
  const CurlApi* curl;
  void operator()(curl_slist* l) const { curl->curl_slist_free_all(l); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using List = std::unique_ptr<curl_slist, ListDeleter>;

// What one exchange (one hop of a redirect chain) brought back.
struct Answer {
  int status = 0;
  std::string statusText;
  Headers header;
  std::string body;
  std::size_t limit = kDefaultMaxBodyBytes;  // of body
  bool tooLarge = false;
};

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* answer = static_cast<Answer*>(user);
  const size_t n = size * count;
  if (n > answer->limit - answer->body.size()) {
    answer->tooLarge = true;
    return 0;  // libcurl ends the transfer
  }
  // Doubling, but never past the limit: the body's buffer stays within it.
  if (answer->body.size() + n > answer->body.capacity()) {
    answer->body.reserve(std::min(answer->limit, std::max(answer->body.capacity() * 2, answer->body.size() + n)));
  }
  answer->body.append(data, n);
  return n;
}

// Called once per header line, status lines included; a new status line
// (after an interim "100 Continue") starts the fields again.
size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* answer = static_cast<Answer*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    answer->header = Headers();
    std::string_view rest = text::TrimSpace(line.substr(std::min(line.find(' '), line.size())));
    int code = 0;
    std::from_chars(rest.data(), rest.data() + rest.size(), code);
    answer->status = code;
    answer->statusText = std::string(rest);
    return size * count;
  }
  size_t colon = line.find(':');
  if (colon != std::string_view::npos) {
    answer->header.Add(std::string(text::TrimSpace(line.substr(0, colon))), std::string(text::TrimSpace(line.substr(colon + 1))));
  }
  return size * count;
}

// "localhost" and the loopback addresses: no proxy from the environment
// ever stands between the program and a server on its own machine.
bool isLoopbackHost(std::string host) {
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host == "localhost") return true;
  in_addr v4{};
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, host.c_str(), &v6) != 1) return false;
  return IN6_IS_ADDR_LOOPBACK(&v6) || (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127);
}

// One hop as libcurl sends it.
struct Hop {
  std::string method;
  std::string url;
  Headers header;
  std::string body;
  bool sameOrigin = false;  // as the first request: credentials and the server name apply
};

class Transfer {
 public:
  Transfer(const CurlApi& curl, const ClientOptions& options) : curl_(curl), options_(options) {}

  // Runs the hop on multi, whose connection cache the caller keeps.
  Result<Answer> Run(const Request& req, const Hop& hop, std::optional<Clock::time_point> deadline, CURLM* multi);

 private:
  template <typename T>
  void set(CURL* h, CURLoption option, T value) {
    curl_.curl_easy_setopt(h, option, value);
  }
  void setBlob(CURL* h, CURLoption option, const std::string& pem) {
    curl_blob blob{const_cast<char*>(pem.data()), pem.size(), CURL_BLOB_COPY};
    curl_.curl_easy_setopt(h, option, &blob);
  }
  Result<> configure(CURL* h, const Hop& hop, Answer& answer);

  const CurlApi& curl_;
  const ClientOptions& options_;
  List headers_{nullptr, {&curl_}};
  List connectTo_{nullptr, {&curl_}};
  char errorBuffer_[CURL_ERROR_SIZE] = {};
};

Result<> Transfer::configure(CURL* h, const Hop& hop, Answer& answer) {
  std::string target = hop.url;
  Headers header = hop.header;
  if (hop.sameOrigin && !options_.TLS.ServerName.empty()) {
    // Connect to the address's host but check the certificate against
    // (and send as SNI) the given name: the address names the server name,
    // libcurl connects to the real host, and Host keeps the real host.
    auto origin = url::OriginOf(hop.url);
    auto parsed = url::Parse(hop.url);
    if (!origin || !parsed) return Unexpected(origin ? parsed.error() : origin.error());
    std::string authority = fmt::format("{}:{}", options_.TLS.ServerName, origin->Port);
    size_t hostStart = target.find("//") + 2;
    size_t hostEnd = target.find_first_of("/?#", hostStart);
    std::string_view written = std::string_view(target).substr(hostStart, hostEnd - hostStart);
    size_t at = written.rfind('@');
    if (at != std::string_view::npos) hostStart += at + 1;
    target.replace(hostStart, (hostEnd == std::string::npos ? target.size() : hostEnd) - hostStart, authority);
    std::string mapping = fmt::format("{}:{}:{}:{}", options_.TLS.ServerName, origin->Port, origin->Host, origin->Port);
    connectTo_.reset(curl_.curl_slist_append(nullptr, mapping.c_str()));
    set(h, CURLOPT_CONNECT_TO, connectTo_.get());
    if (!header.Has("Host")) header.Add("Host", parsed->Host);
  }

  set(h, CURLOPT_URL, target.c_str());
  set(h, CURLOPT_PROTOCOLS_STR, "http,https");
  set(h, CURLOPT_NOSIGNAL, 1L);
  // A transfer stopped during its name lookup lets the resolver thread go
  // (it ends by itself) instead of waiting until the system resolver gives
  // up, which takes 10 s and more with a silent name server.
  set(h, CURLOPT_QUICK_EXIT, 1L);
  set(h, CURLOPT_PATH_AS_IS, 1L);
  set(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  set(h, CURLOPT_ERRORBUFFER, errorBuffer_);
  set(h, CURLOPT_WRITEFUNCTION, onBody);
  set(h, CURLOPT_WRITEDATA, static_cast<void*>(&answer));
  // Refuses an announced length past the limit before any of the body.
  set(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(answer.limit));
  set(h, CURLOPT_HEADERFUNCTION, onHeader);
  set(h, CURLOPT_HEADERDATA, static_cast<void*>(&answer));

  bool sendsBody = !hop.body.empty() || hop.method == "POST" || hop.method == "PUT" || hop.method == "PATCH";
  if (hop.method == "HEAD") {
    set(h, CURLOPT_NOBODY, 1L);
  } else if (sendsBody) {
    set(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(hop.body.size()));
    set(h, CURLOPT_POSTFIELDS, hop.body.data());
    if (hop.method != "POST") set(h, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
  } else if (hop.method != "GET") {
    set(h, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
  }

  // libcurl computes Content-Length from the body; a caller's value could
  // only disagree with it. Its own defaults (Accept, Expect, a form
  // Content-Type) are switched off: a request carries what its maker put in.
  curl_slist* list = nullptr;
  auto append = [&](const std::string& line) { list = curl_.curl_slist_append(list, line.c_str()); };
  for (const auto& [name, value] : header) {
    if (EqualName(name, "Content-Length")) continue;
    append(value.empty() ? name + ";" : name + ": " + value);
  }
  for (const char* name : {"Accept", "Expect", "Content-Type"}) {
    if (!header.Has(name)) append(std::string(name) + ":");
  }
  headers_.reset(list);
  set(h, CURLOPT_HTTPHEADER, headers_.get());

  const TLSConfig& tls = options_.TLS;
  if (!tls.CAData.empty()) {
    setBlob(h, CURLOPT_CAINFO_BLOB, tls.CAData);
    set(h, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  }
  if (!tls.CertData.empty()) {
    setBlob(h, CURLOPT_SSLCERT_BLOB, tls.CertData);
    set(h, CURLOPT_SSLCERTTYPE, "PEM");
  }
  if (!tls.KeyData.empty()) {
    setBlob(h, CURLOPT_SSLKEY_BLOB, tls.KeyData);
    set(h, CURLOPT_SSLKEYTYPE, "PEM");
  }
  if (tls.InsecureSkipVerify) {
    set(h, CURLOPT_SSL_VERIFYPEER, 0L);
    set(h, CURLOPT_SSL_VERIFYHOST, 0L);
  }
  if (!options_.Proxy.empty()) {
    set(h, CURLOPT_PROXY, options_.Proxy.c_str());
  } else if (auto origin = url::OriginOf(hop.url); origin && isLoopbackHost(origin->Host)) {
    set(h, CURLOPT_PROXY, "");  // "" overrides the environment
  }
  return {};
}

Result<Answer> Transfer::Run(const Request& req, const Hop& hop, std::optional<Clock::time_point> deadline,
                             CURLM* m) {
  auto fail = [&](auto cause) { return Unexpected(requestError(req, hop.url, cause)); };
  if (req.Ctx.Cancelled()) return fail(context::Canceled());

  Easy easy(curl_.curl_easy_init(), {&curl_});
  if (!easy) return fail("cannot create a libcurl handle");
  Answer answer;
  answer.limit = req.MaxBodyBytes;
  if (auto r = configure(easy.get(), hop, answer); !r) return fail(r.error());
  if (deadline) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
    if (left.count() <= 0) return fail(ErrTimeout());
    set(easy.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
  }

  curl_.curl_multi_add_handle(m, easy.get());
  bool cancelled = false;
  bool timedOut = false;
  {
    // Cancellation wakes the wait below at once, from whichever thread
    // cancels.
    const CurlApi* curl = &curl_;
    std::stop_callback wake(req.Ctx.Done(), [curl, m] { curl->curl_multi_wakeup(m); });
    for (;;) {
      int running = 0;
      CURLMcode mc = curl_.curl_multi_perform(m, &running);
      if (mc != CURLM_OK) {
        curl_.curl_multi_remove_handle(m, easy.get());
        return fail(curl_.curl_multi_strerror(mc));
      }
      if (req.Ctx.Cancelled()) {
        cancelled = true;
        break;
      }
      if (running == 0) break;
      if (deadline && Clock::now() >= *deadline) {
        timedOut = true;
        break;
      }
      curl_.curl_multi_poll(m, nullptr, 0, 1000, nullptr);
    }
  }
  CURLcode result = CURLE_OK;
  bool finished = false;
  int queued = 0;
  while (CURLMsg* msg = curl_.curl_multi_info_read(m, &queued)) {
    if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy.get()) {
      result = msg->data.result;
      finished = true;
    }
  }
  curl_.curl_multi_remove_handle(m, easy.get());

  if (cancelled) return fail(context::Canceled());
  if (timedOut || (deadline && result == CURLE_OPERATION_TIMEDOUT)) return fail(ErrTimeout());
  if (!finished) return fail("transfer ended without a result");
  if (answer.tooLarge || result == CURLE_FILESIZE_EXCEEDED) {
    return fail(errors::Errorf(ErrBodyTooLarge(), "answer body larger than the limit of {}",
                               text::FormatSize(req.MaxBodyBytes)));
  }
  if (result != CURLE_OK) {
    std::string cause = errorBuffer_[0] != '\0' ? std::string(errorBuffer_) : curl_.curl_easy_strerror(result);
    return fail(cause);
  }
  return answer;
}

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Idle handles kept beyond this many are closed: more requests than this
// at once are not expected of one client.
constexpr std::size_t kMaxIdleHandles = 16;

}  // namespace

// Each multi handle keeps the connections its requests opened; a request
// borrows one that no other request uses (the most recently returned, so
// that requests one after another share a connection), and gives it back.
struct Client::Connections {
  std::mutex mu;
  const CurlApi* curl = nullptr;
  std::vector<CURLM*> idle;

  ~Connections() {
    for (CURLM* m : idle) curl->curl_multi_cleanup(m);
  }

  CURLM* Take(const CurlApi& api) {
    std::lock_guard lock(mu);
    curl = &api;
    if (idle.empty()) return api.curl_multi_init();
    CURLM* m = idle.back();
    idle.pop_back();
    return m;
  }

  void Give(CURLM* m) {
    std::lock_guard lock(mu);
    if (idle.size() < kMaxIdleHandles) {
      idle.push_back(m);
    } else {
      curl->curl_multi_cleanup(m);
    }
  }
};

Client::Client(ClientOptions options)
    : options_(std::move(options)), connections_(std::make_shared<Connections>()) {}

const errors::Error& ErrTimeout() {
  static const errors::Error err = errors::New("timeout exceeded");
  return err;
}

const errors::Error& ErrBodyTooLarge() {
  static const errors::Error err = errors::New("answer body too large");
  return err;
}

std::string QuotedBody(std::string_view body) {
  if (body.size() <= kMaxQuotedBody) return std::string(body);
  const std::size_t cut = text::RuneBoundary(body, kMaxQuotedBody);
  return fmt::format("{} [... {} more bytes]", body.substr(0, cut), body.size() - cut);
}

errors::Result<Request> NewRequest(const context::Context& ctx, std::string method, std::string url,
                                   std::string body) {
  if (auto origin = url::OriginOf(url); !origin) return Unexpected(origin.error());
  Request req;
  req.Method = std::move(method);
  req.URL = std::move(url);
  req.Body = std::move(body);
  req.Ctx = ctx;
  return req;
}

errors::Result<Response> Client::Do(const Request& request) {
  auto first = url::OriginOf(request.URL);
  if (!first) return Unexpected(requestError(request, request.URL, first.error()));
  if (auto r = checkHeaders(request.Header); !r) return Unexpected(r.error());
  auto curl = Curl();
  if (!curl) return Unexpected(requestError(request, request.URL, curl.error()));

  std::optional<Clock::time_point> deadline;
  if (options_.Timeout.count() > 0) deadline = Clock::now() + options_.Timeout;
  auto logger = log::LoggerFromContext(request.Ctx);
  // The handle goes back with its connections on every return below.
  std::shared_ptr<Connections> connections = connections_;
  std::unique_ptr<CURLM, std::function<void(CURLM*)>> multi(connections->Take(**curl),
                                                            [connections](CURLM* m) { connections->Give(m); });
  if (!multi) return Unexpected(requestError(request, request.URL, "cannot create a libcurl handle"));

  Hop hop{request.Method, request.URL, request.Header, request.Body, true};
  bool bodyDropped = false;
  const bool reads = request.Method == "GET" || request.Method == "HEAD";
  for (int redirects = 0;; ++redirects) {
    Transfer transfer(**curl, options_);
    auto answer = transfer.Run(request, hop, deadline, multi.get());
    if (!answer) return Unexpected(answer.error());
    logger->Debug("http request", log::String("method", hop.method), log::String("url", url::Redacted(hop.url)),
                  log::Int("status", answer->status));

    std::string location = answer->header.Get("Location");
    if (!isRedirect(answer->status) || location.empty()) {
      return Response{answer->status, std::move(answer->statusText), std::move(answer->header),
                      std::move(answer->body), hop.url};
    }
    if (redirects == kMaxRedirects) {
      return Unexpected(requestError(request, hop.url, fmt::format("stopped after {} redirects", kMaxRedirects)));
    }
    auto next = url::ResolveReference(hop.url, location);
    if (!next) {
      return Unexpected(requestError(
          request, hop.url, fmt::format("failed to parse Location header {}: {}", text::Quote(url::Redacted(location)),
                                        next.error().Text())));
    }
    next->erase(std::min(next->find('#'), next->size()));
    auto from = url::OriginOf(hop.url);
    auto to = url::OriginOf(*next);
    if (!to) return Unexpected(requestError(request, *next, to.error()));
    if (from->Scheme == "https" && to->Scheme == "http") {
      return Unexpected(requestError(
          request, hop.url,
          fmt::format("refusing to follow a redirect from https to http: {}", text::Quote(url::Redacted(*next)))));
    }
    const bool sameOrigin = *to == *first;
    // A write goes to the origin it was meant for, or nowhere.
    if ((request.SameOriginRedirectsOnly || !reads) && !sameOrigin) {
      return Unexpected(requestError(
          request, hop.url,
          fmt::format("refusing to follow a redirect to another origin: {}", text::Quote(url::Redacted(*next)))));
    }

    // 301, 302 and 303 repeat a read as it was, without a body; 307 and 308
    // repeat any request as it was. A write repeated as a GET would be
    // answered as a read, and the write would seem done.
    if (answer->status != 307 && answer->status != 308) {
      if (!reads) {
        return Unexpected(
            requestError(request, hop.url,
                         fmt::format("refusing to follow a {} redirect that would turn the {} into a GET: {}",
                                     answer->status, request.Method, text::Quote(url::Redacted(*next)))));
      }
      if (!hop.body.empty()) bodyDropped = true;
      hop.body.clear();
    }
    hop.url = std::move(*next);
    hop.sameOrigin = sameOrigin;
    hop.header = request.Header;
    if (bodyDropped) {
      hop.header.Del("Content-Type");
      hop.header.Del("Content-Length");
    }
    if (!hop.sameOrigin) {
      for (const std::string& name : options_.CredentialHeaders) hop.header.Del(name);
    }
  }
}

std::shared_ptr<Client> DefaultClient() {
  static const std::shared_ptr<Client> client = std::make_shared<Client>();
  return client;
}

}  // namespace zelctl::platform::http
