#include "editor/GotoLineDialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>

namespace Zavik::OpenCL::Tools {

namespace {

// A plain spin box refuses the keys of a number past its maximum, so typing 12 into a box of
// 1 to 5 leaves 1 and the jump silently goes there. This box takes such a number and turns it
// into its maximum, the last line, when the value is taken.
class LineNumberBox : public QSpinBox {
public:
    using QSpinBox::QSpinBox;

    QValidator::State validate(QString& text, int& position) const override {
        const QValidator::State state = QSpinBox::validate(text, position);
        return state == QValidator::Invalid && pastMaximum(text) ? QValidator::Intermediate : state;
    }

    void fixup(QString& text) const override {
        if (pastMaximum(text)) {
            text = QString::number(maximum());
            return;
        }
        QSpinBox::fixup(text);
    }

private:
    bool pastMaximum(const QString& text) const {
        const QString digits = text.trimmed();
        if (digits.isEmpty() ||
            !std::all_of(digits.begin(), digits.end(), [](QChar c) { return c.isDigit(); })) {
            return false;
        }
        bool ok = false;
        const qlonglong number = digits.toLongLong(&ok);
        return !ok || number > maximum(); // digits beyond a long long are past any maximum
    }
};

} // namespace

GotoLineDialog::GotoLineDialog(QWidget* parent)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowSystemMenuHint) {
    m_instructionLabel = new QLabel(this);
    m_lineBox = new LineNumberBox(this);
    m_lineBox->setMinimum(1);
    // The instruction names the line box for assistive tools.
    m_instructionLabel->setBuddy(m_lineBox);
    m_okButton = new QPushButton(QStringLiteral("OK"), this);
    m_okButton->setDefault(true);
    m_cancelButton = new QPushButton(QStringLiteral("Cancel"), this);

    connect(m_okButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_cancelButton, &QPushButton::clicked, this, &QDialog::reject);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_okButton);
    buttons->addWidget(m_cancelButton);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_instructionLabel);
    layout->addWidget(m_lineBox);
    layout->addStretch();
    layout->addLayout(buttons);

    setWindowTitle(tr("GoTo Line #"));
}

GotoLineDialog::~GotoLineDialog() = default;

void GotoLineDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    m_lineBox->setFocus();
    m_lineBox->selectAll();
}

void GotoLineDialog::setInstructionText(const QString& text) {
    m_instructionLabel->setText(text);
}

} // namespace Zavik::OpenCL::Tools
