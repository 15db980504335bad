#pragma once
// The band folders of a batch: where each input's folder goes, decided before any work. Any thread;
// allocates.
#include <string>
#include <vector>

namespace pipeline {

// The folder of every input of a batch, out/<stem>/ (standard input, "-", is "stdin"), in input order.
// Two inputs with one stem would write one folder: refused (UsageError) before any work.
std::vector<std::string> BatchFolders(const std::vector<std::string>& inputs, const std::string& out);

}  // namespace pipeline
