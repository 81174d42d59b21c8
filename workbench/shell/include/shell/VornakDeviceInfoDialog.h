// VornakDeviceInfoDialog.h - the device information window: the OpenCL devices of the maker's
// platform side by side, one column per device and one row per property, read-only.
#pragma once

#include <QDialog>

class QTableWidget;

namespace Zavik::OpenCL::Tools {

class VornakDeviceInfoDialog : public QDialog {
    Q_OBJECT

public:
    // Builds and fills the whole dialog. Throws the platform's error text (std::string) when the
    // devices or one of their properties cannot be read; no dialog is made then.
    explicit VornakDeviceInfoDialog(QWidget* parent);
    ~VornakDeviceInfoDialog() override;

    void GetDeviceInfo();

    // What the tests look at.
    QTableWidget* table() const { return mTable; }

private:
    QTableWidget* mTable = nullptr;
};

} // namespace Zavik::OpenCL::Tools
