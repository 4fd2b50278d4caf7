// The back end's command table: every subsystem adds its own commands here.
#include "dispatcher.hpp"

namespace mirvane_lib {

CommandTable build_command_table() {
    CommandTable table;
    return table;
}

}  // namespace mirvane_lib
