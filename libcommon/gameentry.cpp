#include "gameentry.h"

GameCatalogue::GameCatalogue(RankedMutex& lock, const GameCatalogue& o) : GameCatalogue(lock) {
    for (const CatalogueText& row : kCatalogueTexts)
        (this->*row.member).set((o.*row.member).get());
    for (const CatalogueFlag& row : kCatalogueFlags)
        (this->*row.member) = (o.*row.member).load();
}

GameInstall::GameInstall(RankedMutex& lock)
    : localVersion{lock},
      serverVersion{lock},
      clientPath{lock},
      launcherPath{lock},
      uninstallerPath{lock},
      installRoot{lock} {}

GameInstall::GameInstall(RankedMutex& lock, const GameInstall& o)
    : localVersion{lock, o.localVersion.get()},
      serverVersion{lock, o.serverVersion.get()},
      clientPath{lock, o.clientPath.get()},
      launcherPath{lock, o.launcherPath.get()},
      uninstallerPath{lock, o.uninstallerPath.get()},
      installRoot{lock, o.installRoot.get()} {}
