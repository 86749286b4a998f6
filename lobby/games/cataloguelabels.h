#pragma once
// Labels bound to a catalogue field by its key (widgets/boundwidgets.h): a
// label of a game page's form whose property "catalogueKey" names a text of
// the catalogue (its element, as the rows of libcommon/gameentry.h name it)
// shows that field of the page's game. A page shows another field with that
// property alone.
#include <QStringList>

class QWidget;

namespace cataloguelabels {

// The property that names a label's key.
inline constexpr char kKeyProperty[] = "catalogueKey";

// Every bound label of form (its children at any depth) gets the field of
// game gameId as the game service holds it; a game not in the service
// leaves them as they are. A label whose key names no text of the catalogue
// is left as the form has it and named ("<label>: <key>") in the log and in
// the result.
QStringList Fill(QWidget* form, int gameId);

}  // namespace cataloguelabels
