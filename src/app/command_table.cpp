// The back end's command table: every subsystem adds its own commands here.
#include "core/dispatcher.hpp"
#include "core/menus.hpp"

namespace mirvane_lib {

// Each declaration must match its definition in the subsystem, namespace included: the auth one
// sits in mirvane_lib, not mirvane_lib::auth. A differing name or parameter compiles here and
// fails only at linking.
void register_app_commands(CommandTable& table);

void register_project_commands(CommandTable& table);
void register_media_commands(CommandTable& table);
void register_export_commands(CommandTable& table);
void register_convert_commands(CommandTable& table);
void register_library_commands(CommandTable& table);
void register_auth_commands(CommandTable& table);
void register_drive_commands(CommandTable& table);
void register_font_commands(CommandTable& table);
void register_link_commands(CommandTable& table);
void register_photos_commands(CommandTable& table);
void register_stock_commands(CommandTable& table);
void register_account_commands(CommandTable& table);
void register_social_commands(CommandTable& table);
void register_insights_commands(CommandTable& table);
void register_upload_commands(CommandTable& table);
void register_control_commands(CommandTable& table);
void register_relay_commands(CommandTable& table);
void register_net_commands(CommandTable& table);

// run_application keeps the result in a static const built before set-up fills the services, so
// registration gets just the table and cannot count on application state. A new subsystem needs a
// call here besides its declaration; without the call its commands are simply absent from the
// table.
CommandTable build_command_table() {
    CommandTable table;
    register_app_commands(table);
    // Declared by an included header, not in the list above.
    register_menu_commands(table);
    register_project_commands(table);
    register_media_commands(table);
    register_export_commands(table);
    register_convert_commands(table);
    register_library_commands(table);
    // Adds "client_id", whose handler looks up its state when called.
    register_auth_commands(table);
    register_drive_commands(table);
    register_font_commands(table);
    register_link_commands(table);
    register_photos_commands(table);
    register_stock_commands(table);
    register_account_commands(table);
    register_social_commands(table);
    register_insights_commands(table);
    register_upload_commands(table);
    register_control_commands(table);
    register_relay_commands(table);
    register_net_commands(table);
    return table;
}

}  // namespace mirvane_lib
