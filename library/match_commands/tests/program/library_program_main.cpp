// The program as shipped, serving the library whole-program test's page instead of the real one.
#include "app/program.h"
#include "library/match_commands/tests/program/library_program_page.h"

int main(int argc, char** argv) { ovidra::app::run(argc, argv, ovidra::library::testing::library_program_page()); }
