// Link-time stand-ins for the libpng and libjpeg entry points the framework's
// image loaders call; neither library exists for this target. PNG reading
// and writing report failure the way libpng does when it is out of memory,
// so the framework returns an invalid image. Nothing in the tool reads or
// writes JPEG, so reaching one of those entry points is a fault of the build.

extern "C"
{
#include <png.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>
}

namespace
{
    // Being [[noreturn]], this lets the JPEG functions below that have a result type end without a
    // return statement.
    [[noreturn]] void noJpegCodec()
    {
        // The message goes out first because abort ends the process without unwinding or running
        // exit handlers.
        std::fputs ("This build has no JPEG codec.\n", stderr);
        std::abort();
    }
} // namespace

// C linkage keeps the names unmangled, so the linker can match them to the calls; each signature
// has to agree with its declaration in the library's header.
extern "C"
{
    // A null structure is libpng's documented sign of failure. The error callbacks passed in are
    // neither stored nor called, so the null result is all a caller gets to see.
    png_structp png_create_read_struct (png_const_charp, png_voidp, png_error_ptr, png_error_ptr) { return nullptr; }
    png_structp png_create_write_struct (png_const_charp, png_voidp, png_error_ptr, png_error_ptr) { return nullptr; }

    // Only ever reached with the null structures made above.
    png_infop png_create_info_struct (png_const_structrp) { return nullptr; }
    // libpng's own version nulls the caller's pointers; here they stay as they are, which for
    // pointers made above is null already.
    void png_destroy_read_struct (png_structpp, png_infopp, png_infopp) {}
    void png_destroy_write_struct (png_structpp, png_infopp) {}
    png_voidp png_get_io_ptr (png_const_structrp) { return nullptr; }
    // No bit set means that no ancillary chunk is reported as present.
    png_uint_32 png_get_valid (png_const_structrp, png_const_inforp, png_uint_32) { return 0; }
    // The png_jmpbuf macro dereferences this result, so a caller has to turn back on the null
    // structure before it reaches setjmp.
    jmp_buf* png_set_longjmp_fn (png_structrp, png_longjmp_ptr, size_t) { return nullptr; }
    void png_read_end (png_structrp, png_inforp) {}
    void png_read_image (png_structrp, png_bytepp) {}
    void png_read_info (png_structrp, png_inforp) {}
    void png_set_add_alpha (png_structrp, png_uint_32, int) {}
    void png_set_error_fn (png_structrp, png_voidp, png_error_ptr, png_error_ptr) {}
    void png_set_expand (png_structrp) {}
    void png_set_strip_16 (png_structrp) {}
    void png_set_gray_to_rgb (png_structrp) {}
    void png_set_packing (png_structrp) {}
    // The read callback is dropped, so no byte of the source stream is consumed through it.
    void png_set_read_fn (png_structrp, png_voidp, png_rw_ptr) {}
    void png_set_shift (png_structrp, png_const_color_8p) {}
    // Likewise no write or flush callback is kept, so the writing functions below put nothing into
    // the output.
    void png_set_write_fn (png_structrp, png_voidp, png_rw_ptr, png_flush_ptr) {}
    void png_set_IHDR (png_const_structrp, png_inforp, png_uint_32, png_uint_32, int, int, int, int, int) {}
    void png_write_info (png_structrp, png_const_inforp) {}
    void png_set_sBIT (png_const_structrp, png_inforp, png_const_color_8p) {}
    void png_write_rows (png_structrp, png_bytepp, png_uint_32) {}
    void png_write_end (png_structrp, png_inforp) {}
    png_uint_32 png_get_IHDR (png_const_structrp,
                              png_const_inforp,
                              png_uint_32*,
                              png_uint_32*,
                              int*,
                              int*,
                              int*,
                              int*,
                              int*)
    {
        // Zero is the failure result, and the output parameters are left unwritten: a width the
        // caller set to 0 beforehand is still 0 afterwards.
        return 0;
    }
    // Zero says there is no transparency information; here too the output pointers keep the
    // caller's values.
    png_uint_32 png_get_tRNS (png_const_structrp, png_inforp, png_bytep*, int*, png_color_16p*) { return 0; }

    // Callers customarily set up the error manager before creating a JPEG object, so this is
    // usually the first of the group to be reached and the one that stops the process.
    struct jpeg_error_mgr* jpeg_std_error (struct jpeg_error_mgr*) { noJpegCodec(); }
    void jpeg_CreateDecompress (j_decompress_ptr, int, size_t) { noJpegCodec(); }
    void jpeg_CreateCompress (j_compress_ptr, int, size_t) { noJpegCodec(); }
    void jpeg_destroy_decompress (j_decompress_ptr) { noJpegCodec(); }
    void jpeg_destroy_compress (j_compress_ptr) { noJpegCodec(); }
    int jpeg_read_header (j_decompress_ptr, boolean) { noJpegCodec(); }
    void jpeg_calc_output_dimensions (j_decompress_ptr) { noJpegCodec(); }
    boolean jpeg_start_decompress (j_decompress_ptr) { noJpegCodec(); }
    JDIMENSION jpeg_read_scanlines (j_decompress_ptr, JSAMPARRAY, JDIMENSION) { noJpegCodec(); }
    boolean jpeg_finish_decompress (j_decompress_ptr) { noJpegCodec(); }
    void jpeg_set_defaults (j_compress_ptr) { noJpegCodec(); }
    void jpeg_set_quality (j_compress_ptr, int, boolean) { noJpegCodec(); }
    void jpeg_start_compress (j_compress_ptr, boolean) { noJpegCodec(); }
    JDIMENSION jpeg_write_scanlines (j_compress_ptr, JSAMPARRAY, JDIMENSION) { noJpegCodec(); }
    void jpeg_finish_compress (j_compress_ptr) { noJpegCodec(); }
    // Source managers usually store this function's address instead of calling it. That needs the
    // symbol at link time, but storing it does not abort; only a call does.
    boolean jpeg_resync_to_restart (j_decompress_ptr, int) { noJpegCodec(); }
}
