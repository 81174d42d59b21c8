// The modeless find-and-replace dialog. It holds the fields only: its buttons ask, through its
// signals, whoever does the finding to search and replace in the current editor.
#pragma once

#include <QDialog>
#include <QTextDocument>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace Zavik::OpenCL::Tools {

class FindDialog : public QDialog {
    Q_OBJECT
public:
    explicit FindDialog(QWidget* parent);
    ~FindDialog() override;

    QLineEdit* findField() const { return m_findField; }
    QLineEdit* replaceField() const { return m_replaceField; }
    QCheckBox* searchUpBox() const { return m_searchUpBox; }
    QCheckBox* matchCaseBox() const { return m_matchCaseBox; }

    // The editor's find flags for the two check boxes: backwards when "Search Up" is checked,
    // case-sensitive when "Match Case" is.
    QTextDocument::FindFlags findFlags() const;

signals:
    // The buttons Find Next, Replace and Replace All.
    void findRequested();
    void replaceRequested();
    void replaceAllRequested();

private:
    QLabel* m_findLabel;
    QLineEdit* m_findField;
    QLabel* m_replaceLabel;
    QLineEdit* m_replaceField;
    QPushButton* m_findButton;
    QPushButton* m_replaceButton;
    QPushButton* m_replaceAllButton;
    QPushButton* m_cancelButton;
    QLabel* m_searchUpLabel;
    QCheckBox* m_searchUpBox;
    QLabel* m_matchCaseLabel;
    QCheckBox* m_matchCaseBox;
};

} // namespace Zavik::OpenCL::Tools
