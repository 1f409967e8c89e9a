#include "tst_folder_walk.h"
#include "tst_list_drop.h"
#include "tst_list_handlers.h"
#include "tst_row_drag.h"

#include <QApplication>
#include <QTest>

// One executable for the File list; each suite runs in turn and any failure fails all.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    int failures = 0;
    {
        TestFolderWalk suite;
        failures += QTest::qExec(&suite, argc, argv);
    }
    {
        TestListHandlers suite;
        failures += QTest::qExec(&suite, argc, argv);
    }
    {
        TestListDrop suite;
        failures += QTest::qExec(&suite, argc, argv);
    }
    {
        TestRowDrag suite;
        failures += QTest::qExec(&suite, argc, argv);
    }
    return failures == 0 ? 0 : 1;
}
