// A native dialog awaited from a command's coroutine: the service shows it on the main loop and the
// answer resumes the coroutine on its own executor, so no thread waits while the dialog is open.
#pragma once

#include <concepts>
#include <memory>
#include <type_traits>

#include <asio.hpp>

#include "core/runtime.hpp"
#include "core/dialogs.hpp"

namespace mirvane_lib {

// The request is a named object of the caller, as every hand-off into a coroutine takes its work
// (core/runtime.hpp).
template <class Request>
    requires std::same_as<std::remove_cvref_t<Request>, FileDialogRequest>
auto ask_dialog(std::shared_ptr<DialogService> service, Request&& request) {
    require_named_work<Request>();
    return asio::async_initiate<decltype(asio::use_awaitable), void(DialogAnswer)>(
        [](auto handler, std::shared_ptr<DialogService> service, FileDialogRequest request) {
            auto ex = asio::get_associated_executor(handler);
            auto h = std::make_shared<decltype(handler)>(std::move(handler));
            service->show(request, [h, ex](DialogAnswer answer) {
                asio::post(ex, [h, a = std::move(answer)]() mutable { std::move(*h)(std::move(a)); });
            });
        },
        asio::use_awaitable, std::move(service), FileDialogRequest(request));
}

}  // namespace mirvane_lib
