/*
 * Copies catalogue values through the row tables; the copy's texts stay bound to its own lock.
 */
#include "gameentry.h"

GameCatalogue::GameCatalogue(RankedMutex& lock, const GameCatalogue& o) : GameCatalogue(lock) {
    for (const CatalogueText& row : kCatalogueTexts)
        (this->*row.member).set((o.*row.member).get());
    // An atomic cannot be assigned from another, hence load().
    for (const CatalogueFlag& row : kCatalogueFlags)
        (this->*row.member) = (o.*row.member).load();
}
