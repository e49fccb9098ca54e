// The program as shipped, serving the cloud whole-program test's page instead of the real one.
#include "app/program.h"
#include "cloud/tests/program/cloud_program_page.h"

int main(int argc, char** argv) { ovidra::app::run(argc, argv, ovidra::cloud115::testing::cloud_program_page()); }
