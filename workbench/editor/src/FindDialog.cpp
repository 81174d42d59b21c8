// Find and replace fields; the work is done by whoever connects to the dialog's signals (the
// main window's find commands, built on top of this library).
#include "editor/FindDialog.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <iterator>

namespace Zavik::OpenCL::Tools {

// Builds the find-and-replace window and reports the user's choices. The constructor makes the
// widgets, sets the tab order, turns button clicks into the dialog's signals and then lays
// everything out. A receiver of those signals reads the text through the field accessors and the
// check boxes through findFlags, so it gets their state at that moment.
FindDialog::FindDialog(QWidget* parent)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowSystemMenuHint) {
    // Each widget has the dialog as parent, so Qt deletes it with the dialog and the destructor
    // has nothing to free.
    m_findLabel = new QLabel(tr("Find What:"), this);
    m_findField = new QLineEdit(this);
    m_replaceLabel = new QLabel(tr("Replace With:"), this);
    m_replaceField = new QLineEdit(this);
    m_findButton = new QPushButton(QStringLiteral("Find Next"), this);
    m_replaceButton = new QPushButton(QStringLiteral("Replace"), this);
    m_replaceAllButton = new QPushButton(QStringLiteral("Replace All"), this);
    m_cancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    m_searchUpLabel = new QLabel(tr("Search Up"), this);
    m_searchUpBox = new QCheckBox(this);
    m_matchCaseLabel = new QLabel(tr("Match Case"), this);
    m_matchCaseBox = new QCheckBox(this);
    // Each field and check box is named by its label, for the keyboard and assistive tools.
    m_findLabel->setBuddy(m_findField);
    m_replaceLabel->setBuddy(m_replaceField);
    m_searchUpLabel->setBuddy(m_searchUpBox);
    // The box is created without text of its own, so it takes its accessible name from the label,
    // translation included.
    m_searchUpBox->setAccessibleName(m_searchUpLabel->text());
    m_matchCaseLabel->setBuddy(m_matchCaseBox);
    m_matchCaseBox->setAccessibleName(m_matchCaseLabel->text());
    // Return in a field finds the next match.
    m_findButton->setDefault(true);
    // Tab goes down the fields and boxes on the left, then down the buttons.
    QWidget* const order[] = {m_findField,  m_replaceField,  m_searchUpBox,      m_matchCaseBox,
                              m_findButton, m_replaceButton, m_replaceAllButton, m_cancelButton};
    // Each call links one neighbouring pair, so the loop starts at 1: eight widgets take seven
    // calls, the first from m_findField to m_replaceField.
    for (size_t i = 1; i < std::size(order); ++i) {
        setTabOrder(order[i - 1], order[i]);
    }

    // These three connections run signal to signal; the checked flag that clicked carries is
    // dropped, as the dialog's signals take no arguments.
    connect(m_findButton, &QPushButton::clicked, this, &FindDialog::findRequested);
    connect(m_replaceButton, &QPushButton::clicked, this, &FindDialog::replaceRequested);
    connect(m_replaceAllButton, &QPushButton::clicked, this, &FindDialog::replaceAllRequested);
    // reject() hides the dialog without clearing the fields or boxes.
    connect(m_cancelButton, &QPushButton::clicked, this, &QDialog::reject);

    // The row layouts start without a parent; addLayout later hands them to the column, and the
    // column to the main layout, which then own them.
    auto* findRow = new QHBoxLayout;
    findRow->addWidget(m_findLabel);
    findRow->addWidget(m_findField);
    auto* replaceRow = new QHBoxLayout;
    replaceRow->addWidget(m_replaceLabel);
    replaceRow->addWidget(m_replaceField);
    auto* searchUpRow = new QHBoxLayout;
    searchUpRow->addWidget(m_searchUpBox);
    searchUpRow->addWidget(m_searchUpLabel);
    // The stretch takes the spare width, keeping the box and its label together at the left.
    searchUpRow->addStretch();
    auto* matchCaseRow = new QHBoxLayout;
    matchCaseRow->addWidget(m_matchCaseBox);
    matchCaseRow->addWidget(m_matchCaseLabel);
    matchCaseRow->addStretch();

    auto* left = new QVBoxLayout;
    left->addLayout(findRow);
    left->addLayout(replaceRow);
    left->addLayout(searchUpRow);
    left->addLayout(matchCaseRow);
    left->addStretch();

    auto* right = new QVBoxLayout;
    right->addWidget(m_findButton);
    right->addWidget(m_replaceButton);
    right->addWidget(m_replaceAllButton);
    right->addWidget(m_cancelButton);
    right->addStretch();

    // Constructing this layout with the dialog as parent installs it as the dialog's own layout.
    auto* main = new QHBoxLayout(this);
    main->addLayout(left);
    main->addLayout(right);

    setWindowTitle(tr("Find and Replace"));
}

FindDialog::~FindDialog() = default;

QTextDocument::FindFlags FindDialog::findFlags() const {
    // Starts empty, which means a forward search that ignores case. Each checked box adds its own
    // bit, so the two combine freely: both checked gives 1 | 2 = 3.
    QTextDocument::FindFlags flags;
    if (m_searchUpBox->isChecked()) {
        flags |= QTextDocument::FindBackward;
    }
    if (m_matchCaseBox->isChecked()) {
        flags |= QTextDocument::FindCaseSensitively;
    }
    return flags;
}

} // namespace Zavik::OpenCL::Tools
