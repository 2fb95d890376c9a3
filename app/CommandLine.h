#pragma once

// Handles the command-line options. Returns 0 when an option was answered
// and 1 when no argument was valid.
int parseArgs(int argc, char** argv);
