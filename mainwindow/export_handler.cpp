#include "mainwindow/form1.h"

#include "engine/export_run.h"
#include "filelist/file_list.h"
#include "filelist/file_list_view.h"

#include <QLineEdit>
#include <QProgressBar>
#include <QRadioButton>

// The window's controls as the export run sees them.
class FormExportView : public office::ExportView
{
public:
    explicit FormExportView(Form1 &form)
        : m_form(form)
    {
    }

    int rowCount() const override { return filelist::count(m_form.ListView1); }
    QString rowText(int row) const override { return filelist::itemText(m_form.ListView1, row); }
    QString destinationFolder() const override { return m_form.Text1->text(); }
    bool saveToDestinationFolder() const override { return m_form.Option1->isChecked(); }
    bool saveBesideOriginal() const override { return m_form.Option2->isChecked(); }
    void setProgressValue(int percent) override { m_form.ProgressBar1->setValue(percent); }
    void setProgressText(const QString &text) override { m_form.ProgressBar1->setFormat(text); }
    void setBusyPointer(bool busy) override
    {
        m_form.setMousePointer(busy ? Form1::PointerHourglass : Form1::PointerDefault);
    }
    bool exportInProgress() const override { return m_form.m_exportInProgress; }
    void setExportInProgress(bool inProgress) override { m_form.m_exportInProgress = inProgress; }
    QWidget *messageOwner() const override { return &m_form; }

private:
    Form1 &m_form;
};

void Form1::PushButton2_Click()
{
    FormExportView view(*this);
    office::runExport(view, office());
}
