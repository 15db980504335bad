#pragma once
// Which module the tool loads, and what the tool and that module say they are.
#include <string>
#include <vector>


namespace subbandize {

// The tool's version: the project's one version number.
const char* ToolVersion();

// Where the tool looks for the module when --module is not given, in order: beside itself (a build tree),
// then where `cmake --install` puts the module relative to the installed tool.
std::vector<std::string> ModulePlaces();

// The first of ModulePlaces that exists; the first place when none does (so that the error names it).
std::string DefaultModulePath();

// --version: the tool's version, then the module's name and version and where it was loaded from.
// Returns the exit status: 1, after the tool's line, when the module cannot be loaded.
int PrintVersion(const std::string& module);

// --web: where the installed page is (<prefix>/share/subbandizer/web/index.html beside the installed
// tool). Returns 1, saying where it looked, when no page is there.
int PrintWebPage();

}  // namespace subbandize
