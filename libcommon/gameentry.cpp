#include "gameentry.h"

GameCatalogue::GameCatalogue(RankedMutex& lock, const GameCatalogue& o) : GameCatalogue(lock) {
    for (const CatalogueText& row : kCatalogueTexts)
        (this->*row.member).set((o.*row.member).get());
    for (const CatalogueFlag& row : kCatalogueFlags)
        (this->*row.member) = (o.*row.member).load();
}

GameInstall::GameInstall(RankedMutex& lock, const GameInstall& other) : GameInstall(lock) {
    static constexpr PartValueCopy<GameInstall> kRows[] = {KIVO_INSTALL_VALUES(KIVO_PART_VALUE_COPY)};
    CopyPartValues(*this, other, kRows);
}
