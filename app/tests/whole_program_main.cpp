// The program as shipped, serving the whole-program test's page instead of the real one.
#include "app/program.h"
#include "app/tests/whole_program_page.h"

int main(int argc, char** argv) { ovidra::app::run(argc, argv, ovidra::app::testing::whole_program_page()); }
