#include "form1.h"
#include "libreoffice_bridge.h"
#include "product.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName(product::kOrganisation);
    QApplication::setApplicationName(product::kName);

    Form1 window(office::makeLibreOfficeBridge());
    window.Form_Load();
    window.show();
    return app.exec();
}
