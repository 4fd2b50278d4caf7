// Calls to other servers (stock libraries, social platforms) made by handlers on the outbound
// workers. A stop of the service ends the ones under way instead of waiting out their time-outs.
#pragma once

#include <curl/curl.h>

namespace service {

// From the stop on, every transfer set up with `end_on_stop` ends within about a second.
void stop_outbound();

// Makes `curl`'s transfer end, as a failure, once the service is stopping.
void end_on_stop(CURL* curl);

}  // namespace service
