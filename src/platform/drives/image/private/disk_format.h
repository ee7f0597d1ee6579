#pragma once

// The containers a disk file may be in that the image drive opens: a raw
// disk (a FAT volume, an MBR disk or a fixed VHD, which mtools reads
// directly), or a virtual machine's format that QEMU's block layer serves
// as a raw disk.
enum class DiskFormat { Raw, Qcow2, Vhdx, Vdi, Vpc, Vmdk };

// QEMU's name of the format's driver: "raw", "qcow2", "vhdx", "vdi", "vpc"
// (the dynamic VHD), "vmdk".
inline const char* QemuDriver(DiskFormat format) {
    switch (format) {
    case DiskFormat::Qcow2:
        return "qcow2";
    case DiskFormat::Vhdx:
        return "vhdx";
    case DiskFormat::Vdi:
        return "vdi";
    case DiskFormat::Vpc:
        return "vpc";
    case DiskFormat::Vmdk:
        return "vmdk";
    case DiskFormat::Raw:
        break;
    }
    return "raw";
}

// The format's name in messages: "raw", "qcow2", "VHDX", "VDI", "VHD", "VMDK".
inline const char* FormatName(DiskFormat format) {
    switch (format) {
    case DiskFormat::Qcow2:
        return "qcow2";
    case DiskFormat::Vhdx:
        return "VHDX";
    case DiskFormat::Vdi:
        return "VDI";
    case DiskFormat::Vpc:
        return "VHD";
    case DiskFormat::Vmdk:
        return "VMDK";
    case DiskFormat::Raw:
        break;
    }
    return "raw";
}
