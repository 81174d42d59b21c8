// FileChoosers.h - the choosers of the variables' forms: the data file chooser of the buffer
// dialog and the picture chooser of the image dialog.
#pragma once

#include <QLineEdit>
#include <QString>
#include <QWidget>

class QComboBox;
class QGridLayout;
class QPushButton;
class QSpinBox;

namespace Zavik::OpenCL::Tools {

// The data file chooser of the buffer dialog: a disabled path field and a "..." button.
class FileLineEdit : public QWidget {
    Q_OBJECT
public:
    explicit FileLineEdit(QWidget* parent);

    QLineEdit* PathEdit() const { return mPathEdit; }
    QPushButton* ChooseButton() const { return mChooseButton; }

public slots:
    void chooseFile();

signals:
    // The line count of a chosen CSV file, otherwise 0.
    void sendFileLineNumbers(int lines);

protected:
    // Everything after the file dialog: shows the path, counts a CSV file's lines, remembers the
    // directory and emits the count.
    void takeChosenFile(const QString& path);

private:
    QLineEdit* mPathEdit;
    QPushButton* mChooseButton;
};

// The picture chooser of the image dialog: the path, the picture's width and height and the
// channel data type and order to use, each beside its label ("Source:", "Width:", "Height:",
// "Channel Data Type:", "Channel Order:").
class ImageArgsSelector : public QWidget {
    Q_OBJECT
public:
    explicit ImageArgsSelector(QWidget* parent);

    QLineEdit* PathEdit() const { return mPathEdit; }
    QPushButton* ChooseButton() const { return mChooseButton; }
    QSpinBox* WidthBox() const { return mWidthBox; }
    QSpinBox* HeightBox() const { return mHeightBox; }
    QComboBox* ChannelDataTypeBox() const { return mChannelDataTypeBox; }
    QComboBox* ChannelOrderBox() const { return mChannelOrderBox; }
    // The width its labels need, and the width their column is given (to line them up with the
    // labels of the form around it).
    int labelWidth() const { return mLabelWidth; }
    void setLabelColumnWidth(int width);

public slots:
    void chooseFile();

protected:
    // Everything after the file dialog.
    void takeChosenFile(const QString& path);

private:
    QLineEdit* mPathEdit;
    QPushButton* mChooseButton;
    QSpinBox* mWidthBox;
    QSpinBox* mHeightBox;
    QComboBox* mChannelDataTypeBox;
    QComboBox* mChannelOrderBox;
    QGridLayout* mLayout;
    int mLabelWidth = 0;
};

} // namespace Zavik::OpenCL::Tools
