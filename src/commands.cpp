// The back end's command table: every subsystem adds its own commands here.
#include "dispatcher.hpp"
#include "menus.hpp"

namespace mirvane_lib {

CommandTable build_command_table() {
    CommandTable table;
    register_menu_commands(table);
    return table;
}

}  // namespace mirvane_lib
