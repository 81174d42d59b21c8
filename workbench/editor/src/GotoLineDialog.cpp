#include "editor/GotoLineDialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace Zavik::OpenCL::Tools {

GotoLineDialog::GotoLineDialog(QWidget* parent)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowSystemMenuHint) {
    m_instructionLabel = new QLabel(this);
    m_lineBox = new QSpinBox(this);
    m_lineBox->setMinimum(1);
    m_okButton = new QPushButton(QStringLiteral("OK"), this);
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

void GotoLineDialog::setInstructionText(const QString& text) {
    m_instructionLabel->setText(text);
}

} // namespace Zavik::OpenCL::Tools
