// The sensor module: the service's only entry into the sensor stack. It keeps
// the TA's one sensor device and driver record, owns the image buffers of the
// sensor information records and forwards each request to the device layer,
// deciding after each capture whether the presence check and the post-CAC
// processing run.
#pragma once

#include <stdint.h>

#include "tee/fingerprint/fp_image.h"
#include "tee/fingerprint/sensor/fpsensordevice.h"

extern fpsensor_device_t* fp_sensor_device;
extern fpsensor_driver_t* fp_sensor_driver;
// Capture flow: check presence after each capture until a finger was found.
extern uint8_t force_presence_check;
extern uint8_t presence_checked;
extern uint8_t finger_presence;

int32_t fp_sensor_construct(fp_sensor_info_t* info);
void fp_sensor_destruct(fp_sensor_info_t* info);
int32_t fp_img_extend_sensor_init(fp_sensor_info_t* ext);
void fp_img_extend_sensor_deinit(fp_sensor_info_t* ext);
int32_t img_init(fp_image_t* image, const fpsensor_image_format_t* format);
void img_deinit(fp_image_t* image);
int32_t open_Sensor(void);
int32_t close_Sensor(void);
int32_t fp_sensor_wakeup(void);
int32_t fp_wait_finger_down(int32_t mode, void* unused_a, void* unused_b);
int32_t fp_check_finger_present(void);
int32_t fp_capture_single_image(fp_sensor_info_t* info, fp_image_t* org, int32_t state);
int32_t fp_post_cac_tail(fp_image_t* image);
int32_t fp_checkboard_test(fp_sensor_info_t* info, uint32_t* dead_pixels);
// The OR of both checkerboards' dead-zone masks (never a failure).
int32_t fp_get_checkboard_deadzone(void);
int32_t fp_get_relative_coords(int32_t* dx, int32_t* dy, uint32_t start);
int32_t fp_sensor_set_property(uint32_t tag, uint32_t value);
int32_t fp_sensor_set_finger_detect_en_value(uint32_t value);
int32_t fp_sensor_read_reg(uint32_t address);
int32_t fp_get_image_format(fpsensor_image_format_t* format);
int32_t fp_sensor_debug(int32_t command, const uint8_t* in, uint32_t in_len, uint8_t* out,
                        uint32_t* out_len);
