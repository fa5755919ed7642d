#include "installer/installation.h"

namespace zrk::installer {

Installation::Installation(bool silent, std::shared_ptr<console::MessageHandler> mh,
                           std::string zrkVersion, std::shared_ptr<InputReader> reader,
                           installer::DefaultValues defaults)
    : IsSilent(silent),
      ZRKVersion(std::move(zrkVersion)),
      DefaultValues(std::move(defaults)),
      steps(std::make_unique<steps::Steps>(silent, mh)),
      MH(std::move(mh)),
      inputReader(std::move(reader)) {
  Args.Silent = silent;
  Args.ExecuteSuccessChecks = true;
}

}  // namespace zrk::installer
