// A native dialog awaited from a command's coroutine: the service shows it on the main loop and the
// answer resumes the coroutine on its own executor, so no thread waits while the dialog is open.
#pragma once

#include <memory>

#include <asio.hpp>

#include "projects/dialogs.hpp"

namespace mirvane_lib {

// Not a coroutine itself: g++ 12 copies a coroutine's by-value parameters byte for byte.
inline auto ask_dialog(std::shared_ptr<DialogService> service, FileDialogRequest request) {
    return asio::async_initiate<decltype(asio::use_awaitable), void(DialogAnswer)>(
        [](auto handler, std::shared_ptr<DialogService> service, FileDialogRequest request) {
            auto ex = asio::get_associated_executor(handler);
            auto h = std::make_shared<decltype(handler)>(std::move(handler));
            service->show(request, [h, ex](DialogAnswer answer) {
                asio::post(ex, [h, a = std::move(answer)]() mutable { std::move(*h)(std::move(a)); });
            });
        },
        asio::use_awaitable, std::move(service), std::move(request));
}

}  // namespace mirvane_lib
