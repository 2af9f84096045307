package com.tsl.sdk;

// The camera application's view of libpanostitch.
public class TslMosaicNative {
    static {
        System.loadLibrary("panostitch");
    }

    public native void tslAllocateMosaicMemory(int width, int height);

    public native void tslFreeMosaicMemory();

    public native float[] tslSetSourceImage(byte[] photo_data, int rowStride, float yaw, float pitch, float roll);

    public native void tslSetBlendingType(int type);

    public native void tslSetStripType(int type);

    public native void tslSetDirection(int direction);

    public native void tslReset();

    public native int tslReportProgress(boolean hires, boolean cancel_computation);

    public native int tslCreateMosaic(boolean value);

    public native int[] tslGetFinalMosaic();

    public native byte[] tslGetFinalMosaicNV21();

    public native byte[] getThumbnailMosaicNV21();
}
