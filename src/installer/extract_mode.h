#pragma once

namespace zrk::installer {

class Installation;

// Fills `installation.steps` with the step list of extract mode, in this order:
// "Signatur der Payload-Datei prüfen", "Extraktionsordner vorbereiten", "Konfiguration
// vorbereiten", "Payload-Datei entpacken", "Update-Dateien kopieren", "Signatur der
// Index-Datei prüfen", "Assets entpacken und validieren".
// Inputs: Args.ExtractPath (the extraction folder, not empty), the embedded payload, its
// signature and the public key, ShellConfiguration, DevSettings, the IOHandler.
// Outputs (when the steps run): the unpacked suite, "zrk_config.json" and the folder
// "Update" with the packed payload members inside the extraction folder.
void addExtractSteps(Installation& installation);

}  // namespace zrk::installer
