#include "local/terminal/terminal_assets.h"

#include <QFile>
#include <QString>
#include <filesystem>
#include <system_error>

// Q_INIT_RESOURCE declares the resource's registration function where it is used, so it must not
// be used inside a namespace (the declaration would then name a function that does not exist).
static void registerTerminalResources() { Q_INIT_RESOURCE(terminal_assets); }

namespace vantle {

void initTerminalAssets() { registerTerminalResources(); }

std::string terminalAsset(const std::string& name) {
  initTerminalAssets();
  const QString path = ":/assets/terminal/" + QString::fromStdString(name);
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    throw std::filesystem::filesystem_error(
        "no such terminal asset", path.toStdString(),
        std::make_error_code(std::errc::no_such_file_or_directory));
  }
  return file.readAll().toStdString();
}

}  // namespace vantle
