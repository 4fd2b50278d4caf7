/*
 * Hands the arguments to run_application and exits with its result.
 */
#include "app/app.hpp"

int main(int argc, char** argv) { return mirvane_lib::run_application(argc, argv); }
