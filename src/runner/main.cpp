#include "platform/clipboardShare.h"
#include "routes/index.h"

#include <QGuiApplication>
#include <QQuickView>

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    orvo::registerShareService();
    QQuickView view;
    orvo::main(view);
    view.resize(420, 820);
    view.show();
    return app.exec();
}
