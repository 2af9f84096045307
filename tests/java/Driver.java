import com.tsl.sdk.TslMosaicNative;

import java.io.BufferedReader;
import java.io.InputStreamReader;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;

// Drives the native methods in a real JVM the way the camera application
// does. "Driver check SWEEP2 SWEEP3" runs "Driver run ..." as a child with the
// host log on stderr and checks the refusal lines it logs between markers;
// the child checks results, state moves and the mosaics itself.
// "Driver bench SWEEP" reports the frame rate of a capture; it is run by hand
// (see bench/panorama.cmake).
public class Driver {
    static final TslMosaicNative n = new TslMosaicNative();
    static int failures = 0;
    static final int W = 320, H = 240;
    static List<byte[]> frames2, frames3;

    static void expect(boolean ok, String what) {
        if (!ok) {
            failures++;
            System.out.println("FAILED: " + what);
        }
    }

    static void mark(String s) {
        System.err.println("@@" + s);
    }

    static List<byte[]> loadFrames(Path dir) throws Exception {
        String[] f = Files.readString(dir.resolve("sweep.txt")).trim().split(" ");
        int w = Integer.parseInt(f[0]), h = Integer.parseInt(f[1]), count = Integer.parseInt(f[2]);
        byte[] all = Files.readAllBytes(dir.resolve("frames.nv21"));
        int size = w * h * 3 / 2;
        List<byte[]> out = new ArrayList<>();
        for (int k = 0; k < count; k++) {
            byte[] b = new byte[size];
            System.arraycopy(all, k * size, b, 0, size);
            out.add(b);
        }
        return out;
    }

    // The capture state, found by calls whose results differ per state
    // (the probe changes the state).
    static int probe() {
        if (n.tslGetFinalMosaicNV21() != null) return 4;
        if (n.tslCreateMosaic(true) == 0) return 3;
        if (n.tslSetSourceImage(frames2.get(0), W, 0, 0, 0) != null) return 2;
        n.tslAllocateMosaicMemory(W, H);
        return n.tslSetSourceImage(frames2.get(0), W, 0, 0, 0) != null ? 1 : 5;
    }

    static void bringTo(int s) {
        n.tslFreeMosaicMemory();
        if (s == 1) return;
        n.tslAllocateMosaicMemory(W, H);
        n.tslReset();
        if (s == 2) return;
        n.tslSetSourceImage(frames2.get(0), W, 0, 0, 0);
        if (s == 3) return;
        n.tslCreateMosaic(true);
        if (s == 4) return;
        n.tslGetFinalMosaicNV21();
    }

    static final String[] METHODS = {"allocate", "free", "setSource", "setDirection", "reset", "create",
                                      "getFinal", "thumbnail"};

    // Result of a call: "null", "array", or the int it returned; "void".
    static String call(String m) {
        switch (m) {
            case "allocate": n.tslAllocateMosaicMemory(W, H); return "void";
            case "free": n.tslFreeMosaicMemory(); return "void";
            case "setSource": return n.tslSetSourceImage(frames2.get(1), W, 0, 0, 0) == null ? "null" : "array";
            case "setDirection": n.tslSetDirection(1); return "void";
            case "reset": n.tslReset(); return "void";
            case "create": return Integer.toString(n.tslCreateMosaic(true));
            case "getFinal": return n.tslGetFinalMosaicNV21() == null ? "null" : "array";
            default: return n.getThumbnailMosaicNV21() == null ? "null" : "array";
        }
    }

    // Expected {result, next state} per method and state 1..5.
    static String[] expected(String m, int s) {
        switch (m) {
            case "allocate": return new String[] {"void", Integer.toString(s == 1 ? 2 : s)};
            case "free": return new String[] {"void", "1"};
            case "setSource": return s == 2 || s == 3 ? new String[] {"array", "3"} : new String[] {"null", "" + s};
            case "setDirection": return new String[] {"void", "" + s};
            case "reset": return new String[] {"void", s == 1 ? "1" : "2"};
            case "create": return s == 3 ? new String[] {"0", "4"} : new String[] {"-1", "" + s};
            case "getFinal": return s == 4 ? new String[] {"array", "5"} : new String[] {"null", "" + s};
            default: return new String[] {s >= 3 ? "array" : "null", "" + s};
        }
    }

    static void stateTable() {
        for (String m : METHODS)
            for (int s = 1; s <= 5; s++) {
                bringTo(s);
                mark("cell " + m + " " + s);
                String r = call(m);
                mark("end");
                String[] e = expected(m, s);
                int after = probe();
                expect(r.equals(e[0]), m + " in state " + s + " returned " + r);
                expect(Integer.toString(after).equals(e[1]), m + " in state " + s + " left state " + after);
            }
    }

    static void refusedInput() {
        // Sizes the frame buffer cannot have leave the capture uninitialised.
        int[][] sizes = {{0, H}, {W, -2}, {50000, 50000}};
        for (int[] s : sizes) {
            bringTo(1);
            mark("badsize");
            n.tslAllocateMosaicMemory(s[0], s[1]);
            mark("end");
            expect(n.tslSetSourceImage(frames2.get(0), W, 0, 0, 0) == null, "size " + s[0] + "x" + s[1] + " refused");
        }
        bringTo(2);
        byte[] f = frames2.get(0);
        byte[] shorter = new byte[W * H * 3 / 2 - 1];
        Object[][] cases = {{null, W}, {shorter, W}, {f, 0}, {f, -1}, {f, W + 2}};
        for (Object[] c : cases) {
            mark("refuse");
            float[] r = n.tslSetSourceImage((byte[]) c[0], (Integer) c[1], 0, 0, 0);
            mark("end");
            expect(r == null, "refused frame stride " + c[1]);
        }
        // Nothing attached: the first accepted frame is frame 1, still a new run.
        float[] r = n.tslSetSourceImage(f, W - 16, 0, 0, 0);
        expect(r != null && r[9] == 1.0f && r[5] == 0.0f, "a stride below the width is accepted");
        // The first frame after a reset is its own reference.
        n.tslSetSourceImage(frames2.get(1), W, 0, 0, 0);
        n.tslReset();
        r = n.tslSetSourceImage(frames2.get(2), W, 0, 0, 0);
        expect(r != null && r[9] == 1.0f && r[5] == 0.0f && r[0] == 1.0f && r[4] == 1.0f && r[8] == 1.0f,
               "first frame after a reset");
    }

    static void trailerAndCreatedRuns() {
        bringTo(3);
        n.tslCreateMosaic(true);
        byte[] m = n.tslGetFinalMosaicNV21();
        expect(m != null && m.length == W * H * 3 / 2 + 8, "one-frame mosaic length");
        if (m != null) {
            int[] want = {0, 0, 1, 0x40, 0, 0, 0, 0xF0};
            for (int i = 0; i < 8; i++) expect((m[m.length - 8 + i] & 0xFF) == want[i], "trailer byte " + i);
            byte[] f = frames2.get(0);
            boolean same = true;
            for (int i = 0; i < W * H * 3 / 2; i++) same &= m[i] == f[i];
            expect(same, "a one-frame mosaic is the frame");
        }
        expect(n.tslGetFinalMosaicNV21() == null, "second final mosaic");
        // Free and allocate after a created mosaic: nothing attaches until a reset.
        n.tslFreeMosaicMemory();
        n.tslAllocateMosaicMemory(W, H);
        float[] r = n.tslSetSourceImage(frames2.get(1), W, 0, 0, 0);
        expect(r != null && r[9] == 1.0f && r[10] == 0.0f, "free/allocate after a mosaic attaches nothing");
        r = n.tslSetSourceImage(frames2.get(2), W, 0, 0, 0);
        expect(r != null && r[9] == 1.0f, "still nothing attached");
        expect(n.getThumbnailMosaicNV21() == null, "no thumbnail of the new engine");
        n.tslReset();
        r = n.tslSetSourceImage(frames2.get(0), W, 0, 0, 0);
        expect(r != null && r[9] == 1.0f && n.getThumbnailMosaicNV21() != null, "reset attaches again");
    }

    static int u8(byte b) {
        return b & 0xFF;
    }

    // True when every luma byte of the mosaic is 0 and every chroma byte 128.
    static boolean allBlack(byte[] m) {
        int[] wh = trailer(m);
        int luma = wh[0] * wh[1], body = m.length - 8;
        for (int i = 0; i < body; i++)
            if (u8(m[i]) != (i < luma ? 0 : 128) && i < luma + wh[0] * (wh[1] / 2)) return false;
        return true;
    }

    // After a capture is freed, sizes the engine cannot stitch leave nothing
    // allocated and nothing to create or fetch; a size it can stitch gives a
    // mosaic of that size holding only its own frame's bytes or black, never
    // the freed capture's.
    static void sizesAfterAFreedCapture() {
        int[][] refused = {{0, 0}, {1, 1}, {321, 241}, {18, 14}, {-2, -2}, {W, -240}, {50000, 50000}};
        for (int[] size : refused) {
            bringTo(5);
            n.tslFreeMosaicMemory();
            mark("badsize");
            n.tslAllocateMosaicMemory(size[0], size[1]);
            mark("end");
            String what = "size " + size[0] + "x" + size[1];
            expect(n.tslSetSourceImage(frames2.get(0), W, 0, 0, 0) == null, what + ": no frame attached");
            expect(n.tslCreateMosaic(true) == -1, what + ": no mosaic created");
            expect(n.tslGetFinalMosaicNV21() == null, what + ": no mosaic fetched");
            expect(n.getThumbnailMosaicNV21() == null, what + ": no thumbnail");
        }
        // A created run freed, then a smaller capture without a reset: nothing
        // is attached (the run still counts as created), so its mosaic is its
        // own black frame.
        bringTo(5);
        n.tslFreeMosaicMemory();
        n.tslAllocateMosaicMemory(160, 120);
        expect(n.tslSetSourceImage(frames2.get(0), 160, 0, 0, 0) != null, "160x120 frame");
        expect(n.tslCreateMosaic(true) == 0, "160x120 create");
        byte[] m = n.tslGetFinalMosaicNV21();
        expect(m != null && m.length == 160 * 120 * 3 / 2 + 8, "160x120 mosaic length");
        if (m != null) {
            int[] wh = trailer(m);
            expect(wh[0] == 160 && wh[1] == 120, "160x120 trailer " + wh[0] + "x" + wh[1]);
            expect(allBlack(m), "a mosaic before any frame is black");
        }
        n.tslReset();
        n.tslFreeMosaicMemory();
    }

    // A frame whose stride is below the width: the frame record reads past
    // stride x 1.5 x height bytes, and those bytes too come from the array.
    static void aNarrowStrideReadsOnlyTheArray() {
        bringTo(2);
        int rs = W - 16;
        byte[] f = new byte[W * H * 3 / 2];
        for (int i = 0; i < f.length; i++) f[i] = (byte) (i * 31 + 7);
        // A frame of other bytes first, so the buffer holds no copy of f.
        n.tslSetSourceImage(frames2.get(1), W, 0, 0, 0);
        n.tslReset();
        expect(n.tslSetSourceImage(f, rs, 0, 0, 0) != null, "narrow stride accepted");
        n.tslCreateMosaic(true);
        byte[] m = n.tslGetFinalMosaicNV21();
        expect(m != null && m.length == W * H * 3 / 2 + 8, "one-frame mosaic of a narrow stride");
        if (m == null) return;
        boolean same = true;
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++) same &= m[y * W + x] == f[y * rs + x];
        for (int y = 0; y < H / 2; y++)
            for (int x = 0; x < W; x++) same &= m[W * H + y * W + x] == f[rs * H + y * rs + x];
        expect(same, "every mosaic byte is the array's byte the stride names");
        byte[] tooShort = new byte[rs * H * 3 / 2];
        n.tslReset();
        mark("refuse");
        expect(n.tslSetSourceImage(tooShort, rs, 0, 0, 0) == null, "an array without the last chroma row's bytes");
        mark("end");
    }

    // The capture belongs to the object that allocated it: another object's
    // calls are refused and change nothing until the owner frees it or is
    // collected.
    static void oneObjectOwnsTheCapture() {
        TslMosaicNative other = new TslMosaicNative();
        bringTo(2);
        n.tslSetSourceImage(frames2.get(0), W, 0, 0, 0);
        String[] calls = {"allocate", "free", "setSource", "setDirection", "reset", "create", "getFinal", "thumbnail"};
        for (String c : calls) {
            mark("owner");
            String r;
            switch (c) {
                case "allocate": other.tslAllocateMosaicMemory(W, H); r = "void"; break;
                case "free": other.tslFreeMosaicMemory(); r = "void"; break;
                case "setSource": r = other.tslSetSourceImage(frames2.get(1), W, 0, 0, 0) == null ? "null" : "array"; break;
                case "setDirection": other.tslSetDirection(1); r = "void"; break;
                case "reset": other.tslReset(); r = "void"; break;
                case "create": r = Integer.toString(other.tslCreateMosaic(true)); break;
                case "getFinal": r = other.tslGetFinalMosaicNV21() == null ? "null" : "array"; break;
                default: r = other.getThumbnailMosaicNV21() == null ? "null" : "array"; break;
            }
            mark("end");
            expect(r.equals("void") || r.equals("null") || r.equals("-1"), "another object's " + c + " refused: " + r);
        }
        // The owner's run went on untouched: frame 2 of one run.
        float[] r = n.tslSetSourceImage(frames2.get(1), W, 0, 0, 0);
        expect(r != null && r[9] == 2.0f, "the owner's run goes on");
        n.tslFreeMosaicMemory();
        // Freed, the capture goes to whoever allocates next.
        other.tslAllocateMosaicMemory(W, H);
        expect(other.tslSetSourceImage(frames2.get(0), W, 0, 0, 0) != null, "the other object's own capture");
        expect(n.tslSetSourceImage(frames2.get(0), W, 0, 0, 0) == null, "the first object is refused now");
        other.tslFreeMosaicMemory();
        // An owner collected without freeing leaves its capture to the next caller.
        allocateAndDrop();
        boolean adopted = false;
        for (int i = 0; i < 50 && !adopted; i++) {
            System.gc();
            adopted = n.tslSetSourceImage(frames2.get(0), W, 0, 0, 0) != null;
        }
        expect(adopted, "a collected owner's capture passes on");
        n.tslFreeMosaicMemory();
    }

    static void allocateAndDrop() {
        TslMosaicNative gone = new TslMosaicNative();
        gone.tslAllocateMosaicMemory(W, H);
    }

    // Two objects on two threads run whole captures at once: the capture
    // serves one of them at a time, the other's calls are refused, nothing is
    // freed twice, and every mosaic handed out is a whole one.
    static void twoObjectsOnTwoThreads() throws Exception {
        final int[] done = new int[2];
        final int[] bad = new int[2];
        Thread[] threads = new Thread[2];
        for (int t = 0; t < 2; t++) {
            final int id = t;
            threads[t] = new Thread(() -> {
                TslMosaicNative mine = new TslMosaicNative();
                for (int k = 0; k < 40; k++) {
                    mine.tslAllocateMosaicMemory(W, H);
                    mine.tslReset();
                    boolean attached = true;
                    for (int f = 0; f < 3; f++)
                        attached &= mine.tslSetSourceImage(frames2.get(f), W, 0, 0, 0) != null;
                    mine.getThumbnailMosaicNV21();
                    if (mine.tslCreateMosaic(true) == 0) {
                        byte[] m = mine.tslGetFinalMosaicNV21();
                        int[] wh = m == null ? new int[] {0, 0} : trailer(m);
                        if (m != null && attached && wh[0] >= W - 8 && wh[1] >= H
                            && m.length == (int) (wh[0] * (double) wh[1] * 1.5 + 8))
                            done[id]++;
                        else
                            bad[id]++;
                    }
                    mine.tslFreeMosaicMemory();
                }
            });
        }
        for (Thread t : threads) t.start();
        for (Thread t : threads) t.join();
        expect(bad[0] + bad[1] == 0, "broken mosaics " + bad[0] + " and " + bad[1]);
        expect(done[0] + done[1] >= 1, "whole captures " + done[0] + " and " + done[1]);
        System.out.println("two threads: " + done[0] + " and " + done[1] + " whole captures");
        bringTo(1);
    }

    // Thumbnail heights of a vertical run, from the offsets the frames report.
    static void thumbnailReverse() {
        bringTo(2);
        n.tslSetDirection(1);
        List<Integer> heights = new ArrayList<>();
        for (byte[] f : frames2) {
            n.tslSetSourceImage(f, W, 0, 0, 0);
            byte[] t = n.getThumbnailMosaicNV21();
            heights.add(t == null ? 0 : ((t[t.length - 4] & 0xFF) << 24 | (t[t.length - 3] & 0xFF) << 16
                                         | (t[t.length - 2] & 0xFF) << 8 | (t[t.length - 1] & 0xFF)));
        }
        int last = heights.size() - 1, first = heights.get(last);
        // Smallest frame whose thumbnail is at most 20 rows lower than the first fetched.
        int keep = -1;
        for (int k = 0; k <= last; k++)
            if (heights.get(k) + 20 >= first) { keep = k; break; }
        expect(keep > 0 && heights.get(keep - 1) + 20 < first, "thumbnail heights " + heights);
        for (int variant = 0; variant < 2; variant++) {
            int fetchAt = variant == 0 ? keep : keep - 1;
            n.tslReset();
            for (byte[] f : frames2) n.tslSetSourceImage(f, W, 0, 0, 0);
            expect(n.getThumbnailMosaicNV21() != null, "first thumbnail");
            n.tslFreeMosaicMemory();  // keeps the first thumbnail's height
            n.tslAllocateMosaicMemory(W, H);
            n.tslSetDirection(1);
            boolean forced = false;
            for (int k = 0; k <= last; k++) {
                float[] r = n.tslSetSourceImage(frames2.get(k), W, 0, 0, 0);
                if (k > fetchAt) forced |= r[10] == (float) 0x2008;
                if (k > fetchAt && variant == 1) expect(r[10] == (float) 0x2008, "reverse reported at frame " + k);
                if (k == fetchAt) n.getThumbnailMosaicNV21();
            }
            if (variant == 0) expect(!forced, "a thumbnail 20 rows lower keeps the flag clear");
            n.tslReset();
            float[] r = n.tslSetSourceImage(frames2.get(0), W, 0, 0, 0);
            expect(r[10] != (float) 0x2008, "reset clears the flag");
        }
    }

    // Frames the features cannot place (flat grey, no key points) and no
    // gyroscope angles: both vertical directions report the eleventh frame
    // held level with the first as a backwards sweep, and every later one.
    static void featurelessSweepFails() {
        byte[] flat = new byte[W * H * 3 / 2];
        java.util.Arrays.fill(flat, 0, W * H, (byte) 120);
        java.util.Arrays.fill(flat, W * H, flat.length, (byte) 128);
        for (int direction : new int[] {2, 3}) {
            bringTo(2);
            n.tslSetDirection(direction == 2 ? 1 : 0);
            for (int k = 0; k < 14; k++) {
                float[] r = n.tslSetSourceImage(flat, W, 0, 0, 0);
                int want = k < 11 ? 0 : 0x100C;
                expect(r != null && r[10] == (float) want,
                       "featureless sweep " + direction + " frame " + k + ": " + (r == null ? "null" : Integer.toHexString((int) r[10])));
            }
        }
    }

    static int[] trailer(byte[] m) {
        int o = m.length - 8;
        int w = (m[o] & 0xFF) << 24 | (m[o + 1] & 0xFF) << 16 | (m[o + 2] & 0xFF) << 8 | (m[o + 3] & 0xFF);
        int h = (m[o + 4] & 0xFF) << 24 | (m[o + 5] & 0xFF) << 16 | (m[o + 6] & 0xFF) << 8 | (m[o + 7] & 0xFF);
        return new int[] {w, h};
    }

    static double sad(byte[] m, int mw, int tx, int ty, byte[] e, int ew, int ex, int ey, int t) {
        long s = 0;
        for (int y = 0; y < t; y++)
            for (int x = 0; x < t; x++)
                s += Math.abs((m[(ty + y) * mw + tx + x] & 0xFF) - (e[(ey + y) * ew + ex + x] & 0xFF));
        return (double) s / (t * t);
    }

    static void sweep(int direction, List<byte[]> frames, Path dir) throws Exception {
        bringTo(2);
        n.tslSetDirection(direction == 2 ? 1 : 0);
        int progress = -1;
        for (byte[] f : frames) {
            float[] r = n.tslSetSourceImage(f, W, 0, 0, 0);
            int code = (int) r[10];
            expect(code == 0 || (code & 0xF000) == 0x2000, "sweep " + direction + " code " + Integer.toHexString(code));
            expect(n.getThumbnailMosaicNV21() != null, "thumbnail during the sweep");
        }
        expect(n.tslCreateMosaic(true) == 0, "create");
        byte[] m = n.tslGetFinalMosaicNV21();
        expect(m != null, "mosaic of sweep " + direction);
        if (m == null) return;
        int[] wh = trailer(m);
        int mw = wh[0], mh = wh[1];
        String[] f = Files.readString(dir.resolve("sweep.txt")).trim().split(" ");
        int ew = Integer.parseInt(f[3]), eh = Integer.parseInt(f[4]);
        byte[] e = Files.readAllBytes(dir.resolve("expected.y"));
        expect(mh >= H + 4 * 60 && mw >= W - 8, "mosaic size " + mw + "x" + mh);
        // Place the mosaic by its central tile, then every tile within a pixel.
        int t = 32, cx = (mw / 2) & ~31, cy = (mh / 2) & ~31;
        double best = 1e9;
        int ox = 0, oy = 0;
        for (int y = 0; y + t <= eh; y++)
            for (int x = 0; x + t <= ew; x++) {
                double s = sad(m, mw, cx, cy, e, ew, x, y, t);
                if (s < best) { best = s; ox = x - cx; oy = y - cy; }
            }
        int worst = 0, tiles = 0;
        double worstMean = 0;
        for (int ty = 0; ty + t <= mh; ty += t)
            for (int tx = 0; tx + t <= mw; tx += t) {
                int ex = tx + ox, ey = ty + oy;
                if (ex - 3 < 0 || ey - 3 < 0 || ex + t + 3 > ew || ey + t + 3 > eh) continue;
                double b = 1e9;
                int bs = 0;
                for (int dy = -3; dy <= 3; dy++)
                    for (int dx = -3; dx <= 3; dx++) {
                        double s = sad(m, mw, tx, ty, e, ew, ex + dx, ey + dy, t);
                        if (s < b) { b = s; bs = Math.max(Math.abs(dx), Math.abs(dy)); }
                    }
                worst = Math.max(worst, bs);
                worstMean = Math.max(worstMean, b);
                tiles++;
            }
        expect(tiles > 40, "tiles compared " + tiles);
        expect(worst <= 1, "sweep " + direction + " tile shift " + worst);
        expect(worstMean <= 6.0, "sweep " + direction + " tile residual " + worstMean);
        System.out.println("sweep " + direction + ": " + mw + "x" + mh + ", " + tiles + " tiles, shift <= " + worst
                           + ", residual <= " + worstMean);
    }

    // Refusal lines the child must have logged between markers.
    static int checkLog(Process p) throws Exception {
        BufferedReader r = new BufferedReader(new InputStreamReader(p.getErrorStream()));
        String line, cell = null;
        List<String> inCell = new ArrayList<>();
        int bad = 0, cells = 0;
        while ((line = r.readLine()) != null) {
            if (line.startsWith("@@")) {
                if (line.equals("@@end") && cell != null) {
                    String want = refusal(cell);
                    boolean found = want == null;
                    for (String l : inCell) if (want != null && l.contains("TSL_JNI: " + want)) found = true;
                    if (!found) { bad++; System.out.println("FAILED: no line \"" + want + "\" for " + cell + ": " + inCell); }
                    cells++;
                    cell = null;
                } else if (!line.equals("@@end")) {
                    cell = line.substring(2);
                    inCell.clear();
                }
            } else if (cell != null) {
                inCell.add(line);
            }
        }
        if (cells < 40 + 5 + 3 + 7 + 1 + 8) { bad++; System.out.println("FAILED: only " + cells + " logged cells"); }
        return bad;
    }

    static String refusal(String cell) {
        if (cell.equals("refuse")) return " invalid source image";
        if (cell.equals("badsize")) return " invalid mosaic size";
        if (cell.equals("owner")) return " capture belongs to another TslMosaicNative object";
        String[] c = cell.split(" ");
        String m = c[1];
        int s = Integer.parseInt(c[2]);
        switch (m) {
            case "allocate": return s == 1 ? null : " already inited memory";
            case "setSource": return s == 2 || s == 3 ? null : " not in idle or process status";
            case "setDirection": return s == 2 ? null : " not in idle  status, cannot setDirection";
            case "reset": return s == 1 ? " not in inited status" : null;
            case "create": return s == 3 ? null : " not in processing status";
            case "getFinal": return s == 4 ? null : " not in CREATE_MOSAIC_STATUS status";
            default: return null;
        }
    }

    // Frames per second of a capture: every frame attached and its thumbnail
    // fetched, after one untimed warm-up capture.
    static void bench(Path dir) throws Exception {
        String[] f = Files.readString(dir.resolve("sweep.txt")).trim().split(" ");
        int w = Integer.parseInt(f[0]), h = Integer.parseInt(f[1]);
        List<byte[]> frames = loadFrames(dir);
        n.tslAllocateMosaicMemory(w, h);
        for (int run = 0; run < 4; run++) {
            n.tslReset();
            n.tslSetDirection(1);
            long t0 = System.nanoTime();
            for (byte[] fr : frames) {
                n.tslSetSourceImage(fr, w, 0, 0, 0);
                n.getThumbnailMosaicNV21();
            }
            long t1 = System.nanoTime();
            n.tslCreateMosaic(true);
            byte[] m = n.tslGetFinalMosaicNV21();
            long t2 = System.nanoTime();
            if (run > 0)
                System.out.printf("%d frames of %dx%d: %.1f frames/s (%.2f ms per frame), create and fetch %.1f ms, mosaic %d bytes%n",
                                  frames.size(), w, h, frames.size() / ((t1 - t0) / 1e9), (t1 - t0) / 1e6 / frames.size(),
                                  (t2 - t1) / 1e6, m == null ? 0 : m.length);
        }
        n.tslFreeMosaicMemory();
    }

    public static void main(String[] args) throws Exception {
        if (args[0].equals("bench")) {
            bench(Path.of(args[1]));
            return;
        }
        if (args[0].equals("check")) {
            String java = Path.of(System.getProperty("java.home"), "bin", "java").toString();
            ProcessBuilder pb = new ProcessBuilder(java, "-Djava.library.path=" + System.getProperty("java.library.path"),
                                                   "-cp", System.getProperty("java.class.path"), "Driver", "run", args[1], args[2]);
            pb.environment().put("ANDROID_HOST_LOG", "1");
            pb.redirectOutput(ProcessBuilder.Redirect.INHERIT);
            Process p = pb.start();
            int bad = checkLog(p);
            int rc = p.waitFor();
            System.out.println(rc == 0 && bad == 0 ? "PASSED" : "FAILED (child " + rc + ", log " + bad + ")");
            System.exit(rc == 0 && bad == 0 ? 0 : 1);
        }
        Path d2 = Path.of(args[1]), d3 = Path.of(args[2]);
        frames2 = loadFrames(d2);
        frames3 = loadFrames(d3);
        stateTable();
        refusedInput();
        trailerAndCreatedRuns();
        sizesAfterAFreedCapture();
        aNarrowStrideReadsOnlyTheArray();
        oneObjectOwnsTheCapture();
        twoObjectsOnTwoThreads();
        thumbnailReverse();
        sweep(2, frames2, d2);
        sweep(3, frames3, d3);
        featurelessSweepFails();
        expect(n.tslReportProgress(false, false) == 0, "progress");
        expect(n.tslGetFinalMosaic() == null, "int mosaic");
        n.tslSetBlendingType(1);
        n.tslSetStripType(1);
        n.tslFreeMosaicMemory();
        System.out.println(failures == 0 ? "child PASSED" : "child FAILED: " + failures);
        System.exit(failures == 0 ? 0 : 1);
    }
}
