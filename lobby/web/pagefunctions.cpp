/*
 * Makes C++ slots callable from a page by reading Qt's meta-object data instead of a hand-kept
 * list. Listing and binding share one walk, so the names reported are the names bound. A binding
 * keeps a slot's index and not an object; the object is asked for at each call.
 */
#include "pagefunctions.h"

#include <QMetaMethod>

#include <array>

#include "webview/kivoweb.h"

namespace {

// The public slots kind declares itself.
template <typename Visit>
void forEachPageFunction(const QMetaObject& kind, Visit visit) {
    // Starting at methodOffset leaves out inherited slots, among them QObject's public
    // deleteLater, which a page must not reach. LoginPageFunctions thus yields its own four and
    // not KivoClick, which needs a binding of its base.
    for (int i = kind.methodOffset(); i < kind.methodCount(); ++i) {
        const QMetaMethod method = kind.method(i);
        // Signals are public methods as well, so access alone would not tell them from slots.
        if (method.methodType() == QMetaMethod::Slot && method.access() == QMetaMethod::Public)
            visit(i, method);
    }
}

}  // namespace

QStringList PageFunctionNames(const QMetaObject& kind) {
    QStringList names;
    forEachPageFunction(kind, [&](int, const QMetaMethod& method) { names << QString::fromLatin1(method.name()); });
    return names;
}

void BindPageFunctions(kivoweb::IWebView* view, const QMetaObject& kind, std::function<QObject*()> target) {
    forEachPageFunction(kind, [&](int index, const QMetaMethod& method) {
        view->bindFunction(QString::fromLatin1(method.name()), method.parameterCount(),
                           [target, index](const QStringList& args) {
                               QObject* object = target();
                               if (!object)
                                   return;
                               // The index counts from the root class, so one taken from
                               // PageFunctions also fits a LoginPageFunctions object.
                               const QMetaMethod slot = object->metaObject()->method(index);
                               // Every parameter is a text; the view gives
                               // exactly as many.
                               std::array<QString, 10> texts;
                               // Q_ARG keeps only a pointer to its text, so texts must outlive the
                               // loop. Ten is the most that invoke takes.
                               std::array<QGenericArgument, 10> passed;
                               for (int i = 0; i < slot.parameterCount() && i < 10; ++i) {
                                   // value() gives an empty text where an argument is lacking,
                                   // instead of reading past the end.
                                   texts[i] = args.value(i);
                                   passed[i] = Q_ARG(QString, texts[i]);
                               }
                               // The slot runs before invoke returns. Entries left empty end the
                               // argument list: sendToken fills only passed[0].
                               slot.invoke(object, Qt::DirectConnection, passed[0], passed[1], passed[2], passed[3],
                                           passed[4], passed[5], passed[6], passed[7], passed[8], passed[9]);
                           });
    });
}
