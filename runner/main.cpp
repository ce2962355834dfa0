#include <QApplication>

#include "main.h"

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    auto window = karvi::main(QCoreApplication::arguments());
    return QApplication::exec();
}
