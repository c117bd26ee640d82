#include "cli_runtime/installers/installers.h"

#include "cli_runtime/installers/binary_installer.h"
#include "cli_runtime/installers/node_installers.h"
#include "cli_runtime/installers/python_installers.h"
#include "cli_runtime/installers/toolchain_installers.h"

namespace vantor::cli_runtime::installers {
namespace {

// The installer of a method; nothing for "manual", which names none.
const CliInstallerBackend* installer_for(types::CliInstallMethod method) {
  static const NpmInstaller npm;
  static const PnpmInstaller pnpm;
  static const PythonInstaller python;
  static const UvInstaller uv;
  static const CargoInstaller cargo;
  static const GoInstaller go;
  static const BinaryInstaller binary;
  using types::CliInstallMethod;
  switch (method) {
    case CliInstallMethod::npm:
      return &npm;
    case CliInstallMethod::pnpm:
      return &pnpm;
    case CliInstallMethod::python:
      return &python;
    case CliInstallMethod::uv:
      return &uv;
    case CliInstallMethod::cargo:
      return &cargo;
    case CliInstallMethod::go:
      return &go;
    case CliInstallMethod::binary:
      return &binary;
    case CliInstallMethod::manual:
      break;
  }
  return nullptr;
}

}  // namespace

Result<CliInstallPlan> prepare_cli_install(const types::CliInstallRequest& request,
                                           const types::CliEnvironmentRecord& environment,
                                           std::string_view tool_name) {
  const CliInstallerBackend* installer = installer_for(request.install_method);
  if (installer == nullptr) return fail("manual install must be performed by the user");
  return installer->prepare(request, environment, tool_name);
}

}  // namespace vantor::cli_runtime::installers
