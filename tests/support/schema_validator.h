#pragma once

// JSON Schema checks of written files by the real validator, ajv (draft-07 and 2020-12), on
// Node.js, and YAML read back by an independent parser (PyYAML). Test executables only.

#include <filesystem>
#include <string>
#include <vector>

#include "support/build_paths.h"
#include "support/command.h"

namespace zrk::testing {

// The npm packages of tests/node, installed by scripts/install-deps.sh --tests.
inline const std::filesystem::path kNodeModules = kRepoDir / "build" / "node" / "node_modules";

// Why draft-07 documents cannot be checked on this machine; empty when they can.
inline std::string draft07ValidatorMissing() {
  if (runCommand("command -v node >/dev/null 2>&1").exitCode != 0) return "node is missing";
  if (!std::filesystem::exists(kNodeModules / "ajv" / "dist" / "ajv.js")) {
    return "ajv is missing: run scripts/install-deps.sh --tests";
  }
  return "";
}

// The validator's report on `documents` against `schema` of the dialect `draft` ("draft-07" or
// "2020-12"): "schema: ok", then "<file name>: valid" or "<file name>: invalid <reasons>" per
// document, one line each.
inline std::string validateAgainstSchema(const std::string& draft, const std::filesystem::path& schema,
                                         const std::vector<std::filesystem::path>& documents) {
  std::string command = "node " + shellQuote((kRepoDir / "tests" / "node" / "validate_schema.js").string()) + " " +
                        shellQuote(draft) + " " + shellQuote(kNodeModules.string()) + " " + shellQuote(schema.string());
  for (const auto& document : documents) command += " " + shellQuote(document.string());
  return runCommand(command + " 2>&1").output;
}

// The same for a draft-07 schema.
inline std::string validateDraft07(const std::filesystem::path& schema,
                                   const std::vector<std::filesystem::path>& documents) {
  return validateAgainstSchema("draft-07", schema, documents);
}

// Why YAML cannot be read back on this machine; empty when it can.
inline std::string yamlReaderMissing() {
  if (runCommand("python3 -c 'import yaml' >/dev/null 2>&1").exitCode != 0) return "python3-yaml is missing";
  return "";
}

// Reads the YAML file `yaml` with PyYAML's safe loader and writes it to `json`; the parser's
// complaint when it cannot.
inline CommandResult yamlToJson(const std::filesystem::path& yaml, const std::filesystem::path& json) {
  return runCommand("python3 -c " +
                    shellQuote("import json, sys, yaml\n"
                               "with open(sys.argv[1], encoding='utf-8') as f: document = yaml.safe_load(f)\n"
                               "with open(sys.argv[2], 'w', encoding='utf-8') as f: json.dump(document, f, ensure_ascii=False)\n") +
                    " " + shellQuote(yaml.string()) + " " + shellQuote(json.string()) + " 2>&1");
}

}  // namespace zrk::testing
