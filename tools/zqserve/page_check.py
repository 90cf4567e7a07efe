#!/usr/bin/env python3
"""zqserve's page in a real browser (headless Chromium through Selenium, on 127.0.0.1 only): it
sees `a` advance and a named cell change by name, sees the trend drawn (its canvas not blank),
sees a force refused without the token, forces the lamp with it and sees it hold and the program
react, then lifts it.

usage: page_check.py WORKDIR ZQSERVE PROGRAM [SCREENSHOT.png]

PROGRAM is examples/blink.int. Exit status 0 when the page works, 77 when there is no Chromium,
chromedriver or Selenium here (said why), 1 otherwise.
"""
import os
import re
import shutil
import sys
import time

from web_check import Serve, check, fail

SKIP = 77
TOKEN = "0123456789abcdef-browser"


def wait_for(what, condition, seconds=10):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.05)
    fail("timed out waiting for " + what)


def main():
    if len(sys.argv) < 4:
        print(__doc__)
        return 2
    workdir, zqserve, program = sys.argv[1:4]
    screenshot = os.path.abspath(sys.argv[4]) if len(sys.argv) > 4 else None
    try:
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
        from selenium.webdriver.common.by import By
    except ImportError:
        print("skipped: no python3-selenium")
        return SKIP
    browser = shutil.which("chromium") or shutil.which("chromium-browser")
    driver_path = shutil.which("chromedriver")
    if not browser or not driver_path:
        print("skipped: no chromium or chromedriver")
        return SKIP
    zqserve = os.path.abspath(zqserve)
    program = os.path.abspath(program)
    shutil.rmtree(workdir, ignore_errors=True)
    os.makedirs(workdir)
    os.chdir(workdir)
    shutil.copy(program, "blink.int")
    with open("token", "w") as out:
        out.write(TOKEN + "\n")
    os.chmod("token", 0o600)
    serve = Serve([zqserve, "--http", "0", "--http-token", "token", "blink.int"])
    port = int(serve.wait_line(r"^zqserve: http on 127\.0\.0\.1:(\d+)$").group(1))
    options = webdriver.ChromeOptions()
    options.binary_location = browser
    for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                     "--window-size=1400,1200", "--user-data-dir=" + os.path.abspath("profile")):
        options.add_argument(argument)
    driver = webdriver.Chrome(service=Service(driver_path), options=options)
    try:
        driver.set_page_load_timeout(20)
        driver.get("http://localhost:%d/" % port)

        def row(name):
            for tr in driver.find_elements(By.CSS_SELECTOR, "#named tbody tr"):
                if tr.find_elements(By.TAG_NAME, "td")[1].text == name:
                    return tr
            return None

        def value(name):
            tr = row(name)
            text = tr.find_elements(By.TAG_NAME, "td")[3].text if tr else ""
            return int(text) if re.fullmatch(r"-?\d+", text) else None

        wait_for("the named cells", lambda: value("a") is not None)
        check(driver.find_element(By.ID, "program").text == "blink.int", "the program's name")
        check(driver.find_element(By.ID, "running").text == "running", "the state")
        first = value("a")
        wait_for("a to advance", lambda: value("a") > first)
        lamp = set()
        wait_for("the lamp to change by name", lambda: lamp.add(value("lamp")) or len(lamp) == 2)
        # The trend of a and the lamp, drawn over a second.
        for name in ("a", "lamp"):
            row(name).find_element(By.TAG_NAME, "input").click()
        time.sleep(1.5)
        drawn = driver.execute_script(
            "const c = document.getElementById('trend');"
            "const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;"
            "let n = 0; for (let i = 3; i < d.length; i += 4) { if (d[i] !== 0) n++; } return n;")
        check(drawn > 1000, "the trend's canvas is blank (%d pixels drawn)" % drawn)
        check(wait_for("the listing", lambda: "lamp = bits[001]" in
                       driver.find_element(By.ID, "listing").text), "the listing")
        # A force without the token: refused.
        row("lamp").find_element(By.TAG_NAME, "button").click()
        driver.switch_to.alert.send_keys("1")
        driver.switch_to.alert.accept()
        driver.switch_to.alert.dismiss()  # the token, not given
        wait_for("the refusal", lambda: driver.find_element(By.ID, "write-result").text
                 .startswith("401"))
        # With the token: the lamp holds, and a counts every cycle.
        row("lamp").find_element(By.TAG_NAME, "button").click()
        driver.switch_to.alert.send_keys("1")
        driver.switch_to.alert.accept()
        driver.switch_to.alert.send_keys(TOKEN)
        driver.switch_to.alert.accept()
        wait_for("the force", lambda: driver.find_element(By.ID, "write-result").text
                 .startswith("200"))
        wait_for("the lamp marked forced", lambda: "forced" in row("lamp").get_attribute("class"))
        held = []
        for _ in range(10):
            held.append((value("lamp"), value("a")))
            time.sleep(0.05)
        check(all(lamp == 1 for lamp, _ in held), "the lamp did not hold: %s" % held)
        check(held[-1][1] - held[0][1] >= 20, "a did not count with the lamp on: %s" % held)
        check("lamp bits[001] = 1" in driver.find_element(By.ID, "forces").text, "the forces list")
        if screenshot:
            driver.save_screenshot(screenshot)
        # Lifted (the token kept for the tab: no prompt), the lamp blinks again.
        row("lamp").find_element(By.TAG_NAME, "button").click()
        wait_for("the lift", lambda: "forced" not in row("lamp").get_attribute("class"))
        lamp = set()
        wait_for("the lamp to blink again", lambda: lamp.add(value("lamp")) or len(lamp) == 2)
    finally:
        driver.quit()
        serve.stop()
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
