#pragma once

// The status codes the resource handlers answer with.
namespace api {
namespace rest {
namespace HttpStatus {

constexpr int Ok = 200;
constexpr int Created = 201;
constexpr int NoContent = 204;
constexpr int BadRequest = 400;
constexpr int Forbidden = 403;
constexpr int NotFound = 404;
constexpr int MethodNotAllowed = 405;
constexpr int InternalError = 500;
constexpr int ServiceUnavailable = 503;
constexpr int InsufficientStorage = 507;

} // namespace HttpStatus
} // namespace rest
} // namespace api
