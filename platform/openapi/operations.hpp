#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/openapi/openapi.hpp"

// What a typed client is made of, from its table of operations. A client
// writes one row per documented operation,
//
//   X(Name, "METHOD", "/path/{id}", In, Body, Record, Parse, answers...)
//
// In:     Plain (no parameters), Id (the path's "{id}", a UUID) or Query
//         (a NameParams record whose Values() are the query).
// Body:   None, Json (Record as JSON, and a NameWithBody twin that sends
//         given bytes) or Raw (only NameWithBody).
// Parse:  Parsed (a NameResponse record and ParseNameResponse) or Unparsed.
// answers: A(status, Record) for each documented status whose JSON body the
//         parsed answer keeps, as JSONstatus.
//
// and passes the table to the ZEL_OPENAPI_* macros below in its header
// (interface, client, answers) and its source (definitions). The names they
// use are the client namespace's, which takes them from openapi::names.

namespace zelctl::platform::openapi {

// The names a typed client's operations are written in.
namespace names {
using Context = context::Context;
using HttpRequestDoer = openapi::HttpRequestDoer;
using RequestEditorFn = openapi::RequestEditorFn;
// Editors of one call, applied after the client's own.
using Editors = std::vector<RequestEditorFn>;
using ClientOption = openapi::ClientOption;
using openapi::WithHTTPClient;
using openapi::WithRequestEditorFn;
template <typename T>
using Result = errors::Result<T>;
using Response = http::Response;
}  // namespace names

// A typed client C (deriving from Client) over NewClient's result.
template <typename C>
errors::Result<C> NewClientOf(std::string server, const std::vector<ClientOption>& options) {
  auto base = NewClient(std::move(server), options);
  if (!base) return std::unexpected(base.error());
  C c;
  static_cast<Client&>(c) = std::move(*base);
  return c;
}

}  // namespace zelctl::platform::openapi

// ---- the parameters before the body ----
#define ZEL_OPENAPI_IN_DECL_Plain(Name)
#define ZEL_OPENAPI_IN_DECL_Id(Name) const UUID &id,
#define ZEL_OPENAPI_IN_DECL_Query(Name) const Name##Params &params,
#define ZEL_OPENAPI_IN_PATH_Plain {}
#define ZEL_OPENAPI_IN_PATH_Id {id.String()}
#define ZEL_OPENAPI_IN_PATH_Query {}
#define ZEL_OPENAPI_IN_QUERY_Plain std::nullopt
#define ZEL_OPENAPI_IN_QUERY_Id std::nullopt
#define ZEL_OPENAPI_IN_QUERY_Query params.Values()

// ---- declarations: Pre and Post make them pure virtual or overriding ----
#define ZEL_OPENAPI_DECLARE_None(Name, In, Record, Pre, Post) \
  Pre Result<Response> Name(const Context& ctx, ZEL_OPENAPI_IN_DECL_##In(Name) const Editors& reqEditors) Post;
#define ZEL_OPENAPI_DECLARE_Raw(Name, In, Record, Pre, Post)                                                     \
  Pre Result<Response> Name##WithBody(const Context& ctx, ZEL_OPENAPI_IN_DECL_##In(Name) std::string_view contentType, \
                                      std::string body, const Editors& reqEditors) Post;
#define ZEL_OPENAPI_DECLARE_Json(Name, In, Record, Pre, Post)                                                  \
  Pre Result<Response> Name(const Context& ctx, ZEL_OPENAPI_IN_DECL_##In(Name) const Record& body,            \
                            const Editors& reqEditors) Post;                                                  \
  ZEL_OPENAPI_DECLARE_Raw(Name, In, Record, Pre, Post)

#define ZEL_OPENAPI_INTERFACE_METHODS(Name, Method, Path, In, Body, Record, Parse, ...) \
  ZEL_OPENAPI_DECLARE_##Body(Name, In, Record, virtual, = 0)
#define ZEL_OPENAPI_CLIENT_METHODS(Name, Method, Path, In, Body, Record, Parse, ...) \
  ZEL_OPENAPI_DECLARE_##Body(Name, In, Record, , override)

// ---- definitions, in the client's namespace ----
#define ZEL_OPENAPI_CALL(Method, Path, In) \
  ::zelctl::platform::openapi::CallOf({Method, Path}, ZEL_OPENAPI_IN_PATH_##In, ZEL_OPENAPI_IN_QUERY_##In)
#define ZEL_OPENAPI_DEFINE_None(Name, Method, Path, In, Record)                                          \
  Result<Response> Client::Name(const Context& ctx, ZEL_OPENAPI_IN_DECL_##In(Name) const Editors& eds) { \
    return ::zelctl::platform::openapi::Send(*this, ctx, ZEL_OPENAPI_CALL(Method, Path, In), eds);        \
  }
#define ZEL_OPENAPI_DEFINE_Raw(Name, Method, Path, In, Record)                                                   \
  Result<Response> Client::Name##WithBody(const Context& ctx, ZEL_OPENAPI_IN_DECL_##In(Name)                     \
                                              std::string_view contentType, std::string body, const Editors& eds) { \
    return ::zelctl::platform::openapi::Send(                                                                  \
        *this, ctx,                                                                                            \
        ::zelctl::platform::openapi::WithRawBody(ZEL_OPENAPI_CALL(Method, Path, In), contentType, std::move(body)), \
        eds);                                                                                                  \
  }
#define ZEL_OPENAPI_DEFINE_Json(Name, Method, Path, In, Record)                                                 \
  Result<Response> Client::Name(const Context& ctx, ZEL_OPENAPI_IN_DECL_##In(Name) const Record& body,         \
                                const Editors& eds) {                                                          \
    return ::zelctl::platform::openapi::Send(                                                                 \
        *this, ctx, ::zelctl::platform::openapi::WithJSONBody(ZEL_OPENAPI_CALL(Method, Path, In), body), eds); \
  }                                                                                                           \
  ZEL_OPENAPI_DEFINE_Raw(Name, Method, Path, In, Record)

#define ZEL_OPENAPI_DEFINITIONS(Name, Method, Path, In, Body, Record, Parse, ...) \
  ZEL_OPENAPI_DEFINE_##Body(Name, Method, Path, In, Record)

// ---- parsed answers: pass ZEL_OPENAPI_ANSWER_FIELD as the table's A for
// the records, ZEL_OPENAPI_ANSWER_ON for the parse functions ----
#define ZEL_OPENAPI_ANSWER_FIELD(Status, Record) std::optional<Record> JSON##Status;
#define ZEL_OPENAPI_ANSWER_ON(Status, Record) , ::zelctl::platform::openapi::On(Status, &Answer::JSON##Status)

#define ZEL_OPENAPI_RECORD_Unparsed(Name, ...)
#define ZEL_OPENAPI_RECORD_Parsed(Name, ...)                         \
  struct Name##Response : ::zelctl::platform::openapi::ParsedResponse { \
    __VA_ARGS__                                                      \
  };                                                                 \
  Result<Name##Response> Parse##Name##Response(Response rsp);
#define ZEL_OPENAPI_ANSWERS(Name, Method, Path, In, Body, Record, Parse, ...) \
  ZEL_OPENAPI_RECORD_##Parse(Name, __VA_ARGS__)

#define ZEL_OPENAPI_PARSE_Unparsed(Name, ...)
#define ZEL_OPENAPI_PARSE_Parsed(Name, ...)                                                   \
  Result<Name##Response> Parse##Name##Response(Response rsp) {                                \
    using Answer = Name##Response;                                                            \
    return ::zelctl::platform::openapi::ParseResponse<Answer>(std::move(rsp) __VA_ARGS__);    \
  }
#define ZEL_OPENAPI_PARSERS(Name, Method, Path, In, Body, Record, Parse, ...) \
  ZEL_OPENAPI_PARSE_##Parse(Name, __VA_ARGS__)
